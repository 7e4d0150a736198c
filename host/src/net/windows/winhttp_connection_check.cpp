/*
 * Checks a connection to one address in five steps, each giving a StepResult: proxy, name,
 * connect, TLS and HTTP. A step for which run_step returns false ends the run, so the report shows
 * how far the connection got. Route carries the chosen proxy and the addresses from step to step;
 * Exchange holds the one WinHTTP request that the TLS step sends and the HTTP step reads. The
 * connect step uses a socket of its own, after which WinHTTP makes its own connection. One Budget
 * hands out the time limits for the steps.
 */
#include <algorithm>

#include "core/shown_address.h"
#include "core/strings.h"
#include "diagnose/advice.h"
#include "diagnose/http_verdict.h"
#include "net/name_lookup.h"
#include "net/system_connection_check.h"
#include "net/windows/server_certificate.h"
#include "net/windows/socket_connect.h"
#include "net/windows/system_proxy.h"
#include "net/windows/winhttp_handles.h"
#include "platform/windows/text.h"

namespace hub {
namespace {

using diagnose::Budget;
using diagnose::Cause;
using diagnose::CheckControls;
using diagnose::CheckReport;
using diagnose::CheckTarget;
using diagnose::ConnectionChecker;
using diagnose::HttpAnswer;
using diagnose::kInspectedBody;
using diagnose::Outcome;
using diagnose::Step;
using diagnose::StepResult;
using Clock = std::chrono::steady_clock;
using platform::windows_impl::narrow;
using platform::windows_impl::widen;
using std::chrono::milliseconds;

std::string winhttp_error_text(DWORD code) {
  wchar_t* text = nullptr;
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                  reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 ? narrow(std::wstring_view(text, length)) : std::string();
  if (text != nullptr) ::LocalFree(text);
  // System messages end in a period and a line break; these go, so that the code can follow in the
  // same sentence. 12002 gives, in English, The operation timed out (WinHTTP error 12002).
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return concat(message.empty() ? std::string("WinHTTP failed") : message, " (WinHTTP error ", code,
                ")");
}

// The request the TLS step sends and the HTTP step reads the answer of: WinHTTP cannot make a
// handshake without a request.
struct Exchange {
  // Members are destroyed from last to first: the watch goes before the request it cancels, the
  // request before its connection, and that before its session. Keep this order.
  WinHttpHandle session;
  WinHttpHandle connection;
  LiveRequest request;
  CancelFlag::Watch watch;
  DWORD secure_failure = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_*
  bool sent = false;
};

// Keeps the reasons WinHTTP gives for refusing a certificate, which the error code alone may merge
// into one. The context is the Exchange address that send passes along, so the Exchange must stay
// in place while the request lives.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context != 0 && info != nullptr &&
      length >= sizeof(DWORD)) {
    reinterpret_cast<Exchange*>(context)->secure_failure = *static_cast<DWORD*>(info);
  }
}

struct Route {
  diagnose::Address target;
  SystemProxy proxy;
  std::vector<std::string> addresses;  // of the proxy when there is one, else of the target
};

// Opens the request through the proxy the check chose, with the system's trust as downloads
// have it; never with a SECURITY_FLAG_IGNORE_* flag.
bool open_exchange(Exchange& exchange, const Route& route, const std::string& url,
                   milliseconds limit, const CancelFlag* cancel) {
  // The shown form starts with the 7 characters of the http scheme, and WinHTTP wants host and
  // port alone, as in proxy:8080.
  std::wstring proxy = route.proxy.address ? widen(route.proxy.shown.substr(7)) : std::wstring();
  exchange.session.reset(::WinHttpOpen(
      nullptr, proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
      proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
  if (!exchange.session) return false;
  std::wstring wide = widen(url);
  URL_COMPONENTS parts{.dwStructSize = sizeof(URL_COMPONENTS)};
  // A length of -1 asks for pointers into the wide string instead of copies, so that string must
  // live until the path is built.
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
  // Path and query come apart and are joined again: /a/b and ?x=1 give /a/b?x=1.
  std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                      std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  exchange.connection.reset(::WinHttpConnect(exchange.session.get(),
                                             widen(route.target.host).c_str(),
                                             static_cast<INTERNET_PORT>(route.target.port), 0));
  if (!exchange.connection) return false;
  HINTERNET opened =
      ::WinHttpOpenRequest(exchange.connection.get(), L"GET", path.empty() ? L"/" : path.c_str(),
                           nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           route.target.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
  if (opened == nullptr || !exchange.request.reset(opened)) return false;
  // Registered only once the request is in place, because a cancel acts on that request. From here
  // on its handle can be gone, so it is fetched again and tested for null.
  if (cancel != nullptr) {
    exchange.watch = cancel->watch([&exchange] { exchange.request.cancel(); });
  }
  HINTERNET request = exchange.request.get();
  if (request == nullptr) return false;
  // WinHTTP takes 0 as no time limit, so a used-up budget becomes 1 ms instead.
  int bound = static_cast<int>(std::max<milliseconds::rep>(limit.count(), 1));
  ::WinHttpSetTimeouts(request, bound, bound, bound, bound);
  // Like downloads: no cookies, no credentials sent on the user's behalf, redirects judged.
  set_dword(request, WINHTTP_OPTION_DISABLE_FEATURE,
            WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS);
  set_dword(request, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
  ::WinHttpSetStatusCallback(request, on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  std::wstring accept = L"Accept: application/json, */*;q=0.5";
  ::WinHttpAddRequestHeaders(request, accept.c_str(), static_cast<DWORD>(accept.size()),
                             WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
  return true;
}

// A failure every WinHTTP step can have: cancelled, or out of time.
std::optional<Cause> common_cause(DWORD error, const CancelFlag* cancel, const Budget& budget,
                                  milliseconds limit) {
  // Asked first, since a cancelled request makes the running call fail with an error that would
  // read as a fault of the server.
  if (cancel != nullptr && cancel->cancelled()) return Cause::Cancelled;
  // A time-out is TimeLimit when the budget says it cut this step's limit short, and TimedOut
  // otherwise.
  if (error == ERROR_WINHTTP_TIMEOUT)
    return budget.cut_short(limit) ? Cause::TimeLimit : Cause::TimedOut;
  return std::nullopt;
}

// For https this makes the handshake as well, so a refused certificate shows up as a failed send.
// The exchange's address goes along as the context that on_status reads.
bool send(Exchange& exchange) {
  HINTERNET request = exchange.request.get();
  exchange.sent =
      request != nullptr &&
      ::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                           reinterpret_cast<DWORD_PTR>(&exchange));
  return exchange.sent;
}

// The refusal in WinHTTP's words: the callback's flags on Windows; some WinHTTPs name the
// fault in the error code alone.
Cause tls_cause(DWORD flags, DWORD error, const std::optional<ServerCertificate>& seen) {
  // The first match wins, so a certificate that is both from an unknown authority and expired
  // counts as Untrusted; flag_words still lists both in the detail when the callback gave both
  // flags.
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) ||
      error == ERROR_WINHTTP_SECURE_INVALID_CA) {
    return Cause::Untrusted;
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) ||
      error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID) {
    // Which end of the validity the clock is past: the certificate's own dates tell.
    if (seen && seen->not_yet_valid) return Cause::NotYetValid;
    if (seen) return Cause::Expired;
    // Without the certificate's dates it cannot be told whether it is too early or too late, so
    // the cause stays general.
    return Cause::TlsFailed;
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) ||
      error == ERROR_WINHTTP_SECURE_CERT_CN_INVALID) {
    return Cause::NameMismatch;
  }
  return Cause::TlsFailed;
}

std::string flag_words(DWORD flags) {
  std::string words;
  auto add = [&](DWORD flag, std::string_view text) {
    if (flags & flag) words += concat(words.empty() ? "" : ", ", text);
  };
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
      "issued by an authority this computer does not trust");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "outside its validity");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "for another name");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "revoked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "its revocation could not be checked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "not valid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "the secure channel failed");
  return words;
}

std::optional<ServerCertificate> read_server_certificate(HINTERNET request) {
  if (request == nullptr) return std::nullopt;
  // WinHTTP hands over a context that the caller must free. The description holds copies of the
  // texts, so it outlives the context.
  PCCERT_CONTEXT context = nullptr;
  DWORD size = sizeof context;
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &context, &size) ||
      context == nullptr) {
    return std::nullopt;
  }
  auto described = describe_server_certificate(context);
  ::CertFreeCertificateContext(context);
  return described;
}

StepResult tls_step(Exchange& exchange, milliseconds limit, const CancelFlag* cancel,
                    const Budget& budget) {
  StepResult step{.step = Step::Tls, .outcome = Outcome::Failed};
  bool sent = send(exchange);
  // Read at once, before the clock and certificate calls below can overwrite the thread's last
  // error.
  DWORD error = sent ? 0 : ::GetLastError();
  step.computer_clock = utc_now_text();
  auto seen = read_server_certificate(exchange.request.get());
  if (seen) {
    step.certificate = seen->leaf;
    step.chain_top = seen->chain_top;
  }
  // A send that succeeded means WinHTTP accepted the certificate, as open_exchange sets no flag
  // that ignores faults. A certificate that cannot be read changes only the report's certificate
  // fields and wording.
  if (sent) {
    step.outcome = Outcome::Passed;
    step.cause = Cause::Trusted;
    step.detail = seen ? concat("Trusted: ", seen->leaf.subject, ", issued by ", seen->leaf.issuer,
                                ", valid until ", seen->leaf.not_after, ".")
                       : std::string("Trusted.");
    return step;
  }
  step.detail = winhttp_error_text(error);
  // Cancel and time-out come before the certificate causes: a handshake cut off midway would
  // otherwise be called TlsFailed.
  if (auto common = common_cause(error, cancel, budget, limit)) {
    step.cause = *common;
  } else {
    step.cause = tls_cause(exchange.secure_failure, error, seen);
    if (auto words = flag_words(exchange.secure_failure); !words.empty()) {
      step.detail = concat("The server's certificate is ", words, " (", step.detail, ")");
    }
  }
  return step;
}

StepResult http_step(Exchange& exchange, const CheckTarget& target, milliseconds limit,
                     const CancelFlag* cancel, const Budget& budget) {
  StepResult step{.step = Step::Http, .outcome = Outcome::Failed};
  auto fail_with = [&](DWORD error) {
    step.detail = winhttp_error_text(error);
    step.cause = common_cause(error, cancel, budget, limit).value_or(Cause::NoAnswer);
    return step;
  };
  HINTERNET request = exchange.request.get();
  if (request == nullptr) return fail_with(ERROR_WINHTTP_OPERATION_CANCELLED);
  // open_exchange set the limits of an earlier step; this step has its own.
  int bound = static_cast<int>(std::max<milliseconds::rep>(limit.count(), 1));
  ::WinHttpSetTimeouts(request, bound, bound, bound, bound);
  set_dword(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(bound));
  // With plain http nothing was sent yet, as the TLS step was skipped, so the send happens here.
  if (!exchange.sent && !send(exchange)) return fail_with(::GetLastError());
  if (!::WinHttpReceiveResponse(exchange.request.get(), nullptr))
    return fail_with(::GetLastError());
  request = exchange.request.get();
  step.computer_clock = utc_now_text();
  HttpAnswer answer;
  DWORD status = 0;
  DWORD size = sizeof status;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  answer.status = static_cast<int>(status);
  if (auto type = query_header(request, WINHTTP_QUERY_CONTENT_TYPE))
    answer.content_type = narrow(*type);
  if (auto location = query_header(request, WINHTTP_QUERY_LOCATION))
    answer.location = narrow(*location);
  if (auto date = query_header(request, WINHTTP_QUERY_DATE)) step.server_date = narrow(*date);
  // Enough of the body to judge by: the rest is not read.
  while (answer.body_start.size() < kInspectedBody) {
    request = exchange.request.get();
    DWORD available = 0;
    // The end of the body and a failed read both just end the loop: the verdict is made from what
    // has arrived.
    if (request == nullptr || !::WinHttpQueryDataAvailable(request, &available) || available == 0) {
      break;
    }
    // Asks for no more than still fits: with 300 bytes of room and 1000 available, 300 are read.
    std::string piece(std::min<std::size_t>(available, kInspectedBody - answer.body_start.size()),
                      '\0');
    DWORD got = 0;
    if (!::WinHttpReadData(request, piece.data(), static_cast<DWORD>(piece.size()), &got) ||
        got == 0) {
      break;
    }
    answer.body_start.append(piece.data(), got);
  }
  // The loop also stops on a cancel, and a body cut off that way must not be judged as the
  // server's answer.
  if (cancel != nullptr && cancel->cancelled()) return fail_with(ERROR_WINHTTP_OPERATION_CANCELLED);
  step.status = answer.status;
  if (!answer.content_type.empty()) step.content_type = answer.content_type;
  auto verdict = judge_http_answer(answer, target.url, target.expect);
  step.outcome = verdict.outcome;
  step.cause = verdict.cause;
  step.detail = std::move(verdict.detail);
  return step;
}

StepResult proxy_step(Route& route, const CheckTarget& target, const Budget& budget,
                      const CancelFlag* cancel) {
  StepResult step{.step = Step::Proxy, .outcome = Outcome::Failed, .cause = Cause::BadAddress};
  auto address = diagnose::parse_address(target.url);
  if (!address) {
    step.detail = "The address is not an http or https address.";
    return step;
  }
  route.target = *address;
  route.proxy = system_proxy_for(target.url, *address, budget.next(), cancel);
  step.cause = route.proxy.cause;
  step.detail = route.proxy.detail;
  // ProxyExcluded passes because the proxy is only bypassed for this host and the connection goes
  // straight to it. ProxyUnusable, TimeLimit and Cancelled fail the step.
  bool usable = step.cause == Cause::NoProxy || step.cause == Cause::ProxyFromSettings ||
                step.cause == Cause::ProxyDetected || step.cause == Cause::ProxyExcluded;
  step.outcome = usable ? Outcome::Passed : Outcome::Failed;
  if (route.proxy.address) step.proxy = route.proxy.shown;
  return step;
}

StepResult name_step(Route& route, const Budget& budget, const CancelFlag* cancel) {
  // With a proxy its name is looked up, not the target's, which is left to the proxy. value_or
  // returns a temporary that this const reference keeps alive.
  const diagnose::Address& named = route.proxy.address.value_or(route.target);
  auto limit = budget.next();
  auto lookup = look_up_name(named.host, limit, cancel);
  StepResult step{.step = Step::Name,
                  .outcome = lookup.cause == Cause::Resolved ? Outcome::Passed : Outcome::Failed,
                  .cause = lookup.cause,
                  .detail = std::move(lookup.detail),
                  .addresses = lookup.addresses};
  // A resolver that fails quickly stays NoDnsAnswer. It becomes TimeLimit only if the budget
  // shortened this step and the total deadline has passed.
  if (lookup.cause == Cause::NoDnsAnswer && budget.cut_short(limit) && lookup.addresses.empty() &&
      Clock::now() >= budget.deadline) {
    step.cause = Cause::TimeLimit;
  }
  // The step already has its own copy, so the list can be moved into the route for connect_step.
  route.addresses = std::move(lookup.addresses);
  return step;
}

StepResult connect_step(const Route& route, const Budget& budget, const CancelFlag* cancel) {
  const diagnose::Address& peer = route.proxy.address.value_or(route.target);
  auto limit = budget.next();
  std::optional<std::string> tunnel;
  if (route.proxy.address) {
    // Colons in an IPv6 literal would run into the port, so it gets brackets: ::1 and 443 give
    // [::1]:443.
    bool literal6 = route.target.host.find(':') != std::string::npos;
    tunnel = concat(literal6 ? concat("[", route.target.host, "]") : route.target.host, ":",
                    route.target.port);
  }
  auto connected = connect_socket(route.addresses, peer.port, tunnel, limit, cancel);
  StepResult step{
      .step = Step::Connect,
      .outcome = connected.cause == Cause::Connected ? Outcome::Passed : Outcome::Failed,
      .cause = connected.cause,
      .detail = std::move(connected.detail),
      .status = connected.status};
  if (step.cause == Cause::TimedOut && budget.cut_short(limit)) step.cause = Cause::TimeLimit;
  if (step.outcome == Outcome::Passed) {
    step.detail = route.proxy.address ? concat("Connected through ", route.proxy.shown, " to ",
                                               route.target.host, " port ", route.target.port, ".")
                                      : concat("Connected to ", route.target.host, " port ",
                                               route.target.port, ".");
  }
  return step;
}

class WinHttpConnectionChecker final : public ConnectionChecker {
 public:
  // The class has no members: its working state is local to the call, so calls on a shared checker
  // do not mix.
  CheckReport check(const CheckTarget& target, const CheckControls& controls) const override {
    auto started = Clock::now();
    CheckReport report{.party = target.party, .url = shown_address(target.url)};
    Budget budget{started + controls.limits.total, controls.limits.per_step};
    auto run = [&](auto&& body) { return run_step(report, controls, body); };
    const CancelFlag* cancel = controls.cancel;
    // Both live here because later steps use what earlier ones stored, and because the cancel
    // watch and on_status hold the address of the exchange.
    Route route;
    Exchange exchange;
    // The chain stops at the first step for which run returns false, so name_step and connect_step
    // can count on a route that the step before them filled.
    bool ok = run([&] { return proxy_step(route, target, budget, cancel); }) &&
              run([&] { return name_step(route, budget, cancel); }) &&
              run([&] { return connect_step(route, budget, cancel); });
    if (ok) {
      ok = run([&] {
        if (!open_exchange(exchange, route, target.url, budget.next(), cancel)) {
          // Opening the request has no step of its own, so a failure is put down to the first step
          // that would have used the request.
          StepResult step{
              .step = route.target.scheme == "https" ? Step::Tls : Step::Http,
              .outcome = Outcome::Failed,
              .cause = cancel && cancel->cancelled() ? Cause::Cancelled : Cause::ConnectFailed,
              .detail = winhttp_error_text(::GetLastError())};
          return step;
        }
        if (route.target.scheme != "https") {
          return StepResult{.step = Step::Tls,
                            .outcome = Outcome::Skipped,
                            .cause = Cause::PlainHttp,
                            .detail = "The address does not use TLS."};
        }
        return tls_step(exchange, budget.next(), cancel, budget);
      });
    }
    // A failed opening on a plain http address is already reported as Http; this test keeps a
    // second one from being added.
    if (ok && report.steps.back().step == Step::Tls) {
      run([&] { return http_step(exchange, target, budget.next(), cancel, budget); });
    }
    report.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    report.advice = advice_for(report);
    return report;
  }
};

}  // namespace

// connection_check_unavailable.cpp defines the same function, so a program can link only one of
// the two.
ErrorOr<std::shared_ptr<const diagnose::ConnectionChecker>> make_system_connection_checker() {
  return std::make_shared<WinHttpConnectionChecker>();
}

}  // namespace hub
