/*
 * Turns a finished connection check into one piece of advice for the user. advice_for takes the
 * report's failed step, and sentence picks the wording by that step's cause, filling in the host,
 * proxy, certificate and clock where the report has them. When no step failed, the text says there
 * is nothing to do. Details that may be absent mostly have a substitute wording, so the advice can
 * still be given.
 */
#include "diagnose/advice.h"

#include "core/strings.h"

namespace hub::diagnose {
namespace {

// Gives the first result for the step, or null when the report has none. The pointer leads into
// report.steps, so it must not outlive the report.
const StepResult* find_step(const CheckReport& report, Step step) {
  for (const auto& result : report.steps) {
    if (result.step == step) return &result;
  }
  return nullptr;
}

std::string proxy_of(const CheckReport& report) {
  const auto* proxy = find_step(report, Step::Proxy);
  // Empty text stands for both a report without a Proxy step and a Proxy step that names no proxy;
  // callers test for empty.
  return proxy && proxy->proxy ? *proxy->proxy : std::string();
}

std::string sentence(const CheckReport& report, const StepResult& failed) {
  auto address = parse_address(report.url);
  // An address that does not parse is shown whole in place of its host.
  std::string host = address ? address->host : report.url;
  std::string proxy = proxy_of(report);
  const auto& certificate = failed.certificate;
  std::string clock = failed.computer_clock.value_or("unknown");
  switch (failed.cause) {
    case Cause::BadAddress:
      return concat("The address ", report.url, " is not an http or https address; check it.");
    case Cause::ProxyUnusable:
      return concat(
          "The proxy setting of this computer cannot be used; correct its proxy "
          "address or ask your IT department for the right one.");
    case Cause::NameNotFound:
      return concat("The name ", host,
                    " does not exist; check the address, or ask your IT "
                    "department whether this network blocks it.");
    // Unlike NameNotFound, no server replied at all, so the text blames the network and leaves the
    // host out.
    case Cause::NoDnsAnswer:
      return "This computer gets no answer from its name servers; check that it is connected "
             "to the network, or try another network.";
    case Cause::Refused:
      return concat(host,
                    " refused the connection; the service may be down or a firewall "
                    "rejects it, so try again later or ask your IT department.");
    case Cause::Unreachable:
      return concat("This computer has no route to ", host,
                    "; check that it is connected to the network.");
    case Cause::ProxyAuthRequired:
      // Without a known proxy this reads "The proxy of this network asks for a password".
      return concat("The proxy ", proxy.empty() ? std::string("of this network") : proxy,
                    " asks for a password, which the Hub cannot give; ask your IT department "
                    "to let the Hub reach ",
                    host, " without one.");
    case Cause::ProxyRefused:
      return concat("The proxy ", proxy, " will not open a connection to ", host,
                    "; ask your IT department to allow it.");
    case Cause::ConnectFailed:
      return concat("The Hub could not connect to ", host,
                    "; check the network connection and try again.");
    case Cause::Untrusted:
      // The user is told to have this issuer installed, so the name matters: chain_top's issuer
      // comes first, then the certificate's own, and the host when neither is there.
      return concat("This network re-signs secure connections with \"",
                    failed.chain_top ? failed.chain_top->issuer_name
                                     : (certificate ? certificate->issuer_name : host),
                    "\", which this computer does not trust. Ask your IT department to install "
                    "it, or see Trusting a company's TLS inspection.");
    case Cause::NameMismatch:
      // The subject is added in brackets when there is a certificate; otherwise the sentence runs
      // on without it.
      return concat("The certificate that answered for ", host, " belongs to another name",
                    certificate ? concat(" (", certificate->subject, ")") : std::string(),
                    "; this network may be diverting secure connections, so ask your IT "
                    "department or try another network.");
    case Cause::Expired:
      // The certificate's date and the computer's clock are both shown because either may be at
      // fault: a clock set ten years ahead makes a good certificate look expired.
      return concat("The certificate of ", host, " expired on ",
                    certificate ? certificate->not_after : std::string("an earlier date"),
                    " by this computer's clock (", clock,
                    "); if that date is wrong, correct it, otherwise try again later.");
    // The reverse case: a clock that has fallen back to an old date puts the certificate's start
    // in the future, so the advice is to correct the clock.
    case Cause::NotYetValid:
      return concat("The certificate of ", host, " is valid only from ",
                    certificate ? certificate->not_before : std::string("a later date"),
                    ", but this computer's clock says ", clock,
                    "; correct this computer's date and time.");
    case Cause::TlsFailed:
      return concat("A secure connection to ", host,
                    " could not be made; try again later, "
                    "or ask your IT department whether this network inspects secure "
                    "connections.");
    case Cause::SomethingElseAnswers:
      // With a proxy in the report, the strange answer is put down to it and the IT department can
      // help. Without one, a sign-in page is the likelier reason, which the user can deal with in
      // a browser.
      if (!proxy.empty()) {
        return concat("The proxy ", proxy, " answers instead of ", host,
                      "; ask your IT department to allow it.");
      }
      return concat("Something other than ", host,
                    " answers on this network, such as a "
                    "network sign-in page; open any web page in your browser to sign in to "
                    "the network, then try again.");
    case Cause::ServiceFailing:
      return concat("The service at ", host, " reports a problem of its own; try again later.");
    case Cause::NoAnswer:
      return concat(host, " took the connection but sent no answer; try again later.");
    case Cause::TimedOut:
      // Silence while connecting suits a firewall that drops packets, whereas a rejection would
      // arrive as Refused. In any other step the firewall advice is left out and trying later is
      // suggested.
      if (failed.step == Step::Connect) {
        return concat("Nothing answered from ", host,
                      " in time, as when a firewall drops the "
                      "connection; ask your IT department to allow it, or try another network.");
      }
      return concat(host, " did not answer in time; try again later or on another network.");
    case Cause::TimeLimit:
      return concat("The check of ", host,
                    " ran out of time; try again later or on another "
                    "network.");
    case Cause::Cancelled:
      return "The check was cancelled; run it again to see where the connection fails.";
    // Takes any cause without a case of its own. Because of it, the compiler may not point out a
    // newly added Cause that lacks its own sentence here.
    default:
      return concat("The Hub could not reach ", host, "; try again later.");
  }
}

}  // namespace

std::string advice_for(const CheckReport& report) {
  // A null failed_step means that no step failed, so just one failure is ever explained, even if
  // the report holds more.
  if (const auto* failed = report.failed_step()) return sentence(report, *failed);
  auto address = parse_address(report.url);
  return concat("Nothing to do: the Hub reaches ", address ? address->host : report.url, ".");
}

}  // namespace hub::diagnose
