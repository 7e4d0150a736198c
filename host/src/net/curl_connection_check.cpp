/*
 * Probes an address with libcurl in up to five steps, proxy, name, connect, TLS and HTTP, and
 * reports how far it got. run_steps hands one Route from step to step: the first fills in target
 * and proxy, the second the looked-up addresses, and the network steps after them read it, so the
 * order is fixed. Those network steps each build a Handle of their own and thus a new connection,
 * which lets a failure be laid to one layer. The first failure ends the chain, and the advice is
 * added last, from the finished report.
 */
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/shown_address.h"
#include "core/strings.h"
#include "diagnose/advice.h"
#include "diagnose/http_verdict.h"
#include "net/curl_common.h"
#include "net/curl_fetcher.h"
#include "net/name_lookup.h"
#include "net/proxy_environment.h"
#include "net/system_connection_check.h"
#include "net/tls_peer.h"

namespace hub {
namespace {

using namespace diagnose;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What every step's handle shares: the same proxy, the resolved addresses and the same trust.
struct Route {
  Address target;
  ProxyChoice proxy;
  std::string resolve_entry;  // "host:port:address,..." for CURLOPT_RESOLVE
  const std::string* extra_ca_pem = nullptr;
};

struct TlsContext {
  const std::string* extra_ca_pem = nullptr;
  TlsPeer* peer = nullptr;  // recorded when set
};

CURLcode prepare_tls(CURL*, void* ssl_context, void* data) {
  auto* context = static_cast<SSL_CTX*>(ssl_context);
  auto& tls = *static_cast<TlsContext*>(data);
  if (tls.extra_ca_pem && !tls.extra_ca_pem->empty()) {
    add_pem_certificates(SSL_CTX_get_cert_store(context), *tls.extra_ca_pem);
  }
  if (tls.peer != nullptr) {
    // This replaces OpenSSL's own chain verification for the context, so verify_and_record decides
    // whether the chain is accepted; handles without a peer, as in http_step, keep the standard
    // one.
    SSL_CTX_set_cert_verify_callback(
        context, [](X509_STORE_CTX* store, void* peer) { return verify_and_record(store, peer); },
        tls.peer);
  }
  return CURLE_OK;
}

// One libcurl transfer with what it needs to stay alive. libcurl keeps the addresses of error and
// tls and the pointers to both lists, so a Handle has to stay where it was built until the
// transfer is over.
struct Handle {
  std::unique_ptr<CURL, CurlDeleter> curl{curl_easy_init()};
  std::unique_ptr<curl_slist, CurlDeleter> resolve;
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  char error[CURL_ERROR_SIZE] = {};
  TlsContext tls;

  Handle(const Route& route, const std::string& url, milliseconds limit) {
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Checks run on several threads at once, where libcurl must not use signals for its timeouts.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps a proxy's CONNECT headers away from on_probe_header, which would take them for the
    // server's.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The proxy the report names is the one used: the environment is not read again.
    curl_easy_setopt(handle, CURLOPT_PROXY, route.proxy.url ? route.proxy.url->c_str() : "");
    // An empty string overrides the no_proxy variable, which the proxy step has already taken into
    // account.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
    if (!route.resolve_entry.empty()) {
      // Puts the addresses of the name step into libcurl's cache, so the connection goes to what
      // the report lists and no second lookup is made.
      resolve.reset(curl_slist_append(nullptr, route.resolve_entry.c_str()));
      curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve.get());
    }
    tls.extra_ca_pem = route.extra_ca_pem;
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, prepare_tls);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &tls);
  }
  CURL* get() const { return curl.get(); }
  std::string error_text(CURLcode code) const {
    return error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
  }
};

// A failure every step can have: cancelled, or out of time.
std::optional<Cause> common_cause(CURLcode code, const CancelFlag* cancel, const Budget& budget,
                                  milliseconds limit) {
  // Asked first, since a cancelled transfer comes back as an ordinary error code.
  if (cancel != nullptr && cancel->cancelled()) return Cause::Cancelled;
  if (code == CURLE_OPERATION_TIMEDOUT) {
    // A limit below per_step means the total was running out: with 5000 ms per step and 3000 ms
    // left, a timeout is TimeLimit, while one after the full 5000 ms is TimedOut.
    return budget.cut_short(limit) ? Cause::TimeLimit : Cause::TimedOut;
  }
  return std::nullopt;
}

std::string plain_url(const Address& target) {
  // The connect step opens the connection alone: no TLS, no request.
  return concat(
      "http://",
      target.host.find(':') != std::string::npos ? concat("[", target.host, "]") : target.host, ":",
      target.port, "/");
}

// Passes once a connection stands, or through a proxy once its tunnel to the target does. On a
// failure the sources are asked in order: the proxy's status, then cancel and timeout, then the
// system's error number, with ConnectFailed for the rest.
StepResult connect_step(const Route& route, milliseconds limit, const CancelFlag* cancel,
                        const Budget& budget) {
  StepResult step{.step = Step::Connect, .outcome = Outcome::Failed};
  Handle handle(route, plain_url(route.target), limit);
  curl_easy_setopt(handle.get(), CURLOPT_CONNECT_ONLY, 1L);
  // An http address alone would not make libcurl ask for a tunnel; with this the proxy has to
  // reach the target now, and its answer shows up as the connect code.
  if (route.proxy.url) curl_easy_setopt(handle.get(), CURLOPT_HTTPPROXYTUNNEL, 1L);
  CURLcode code = perform_cancellable(handle.get(), cancel);
  long proxy_answer = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_HTTP_CONNECTCODE, &proxy_answer);
  long os_error = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_OS_ERRNO, &os_error);
  step.detail = handle.error_text(code);
  if (code == CURLE_OK) {
    step.outcome = Outcome::Passed;
    step.cause = Cause::Connected;
    step.detail = route.proxy.url ? concat("Connected through ", route.proxy.shown, " to ",
                                           route.target.host, " port ", route.target.port, ".")
                                  : concat("Connected to ", route.target.host, " port ",
                                           route.target.port, ".");
  } else if (proxy_answer == 407) {
    step.cause = Cause::ProxyAuthRequired;
    step.status = 407;
  } else if (proxy_answer != 0 && proxy_answer != 200) {
    // 200 means the tunnel was granted, so a failure then has another cause; 0 means that no proxy
    // answered a tunnel request.
    step.cause = Cause::ProxyRefused;
    step.status = static_cast<int>(proxy_answer);
  } else if (auto common = common_cause(code, cancel, budget, limit)) {
    step.cause = *common;
  } else if (os_error == ECONNREFUSED) {
    step.cause = Cause::Refused;
  } else if (os_error == ENETUNREACH || os_error == EHOSTUNREACH || os_error == EADDRNOTAVAIL) {
    step.cause = Cause::Unreachable;
  } else if (os_error == ETIMEDOUT) {
    step.cause = Cause::TimedOut;
  } else {
    step.cause = Cause::ConnectFailed;
  }
  if (code != CURLE_OK && os_error != 0) {
    step.detail = concat(step.detail, " (", std::strerror(static_cast<int>(os_error)), ")");
  }
  return step;
}

// Expects a failed verification with a recorded certificate, as tls_step makes sure; after a
// success X509_V_OK would wrongly read as a name mismatch.
Cause tls_cause(const TlsPeer& peer) {
  switch (peer.verify_error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return Cause::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return Cause::NotYetValid;
    // libcurl compares the name itself after OpenSSL has accepted the chain.
    case X509_V_OK:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return Cause::NameMismatch;
    default:
      return Cause::Untrusted;
  }
}

StepResult tls_step(const Route& route, const std::string& url, milliseconds limit,
                    const CancelFlag* cancel, const Budget& budget) {
  StepResult step{.step = Step::Tls, .outcome = Outcome::Failed};
  TlsPeer peer;
  Handle handle(route, url, limit);
  // Set after the constructor has registered the address of tls, which works because prepare_tls
  // reads it only once the transfer runs.
  handle.tls.peer = &peer;
  // With an https address this stops after the handshake, before a request goes out.
  curl_easy_setopt(handle.get(), CURLOPT_CONNECT_ONLY, 1L);
  CURLcode code = perform_cancellable(handle.get(), cancel);
  step.computer_clock = utc_now_text();
  step.certificate = peer.leaf;
  step.chain_top = peer.chain_top;
  step.detail = handle.error_text(code);
  if (code == CURLE_OK) {
    step.outcome = Outcome::Passed;
    step.cause = Cause::Trusted;
    step.detail = peer.leaf ? concat("Trusted: ", peer.leaf->subject, ", issued by ",
                                     peer.leaf->issuer, ", valid until ", peer.leaf->not_after, ".")
                            : std::string("Trusted.");
  } else if (auto common = common_cause(code, cancel, budget, limit)) {
    step.cause = *common;
  } else if (code == CURLE_PEER_FAILED_VERIFICATION && peer.leaf) {
    step.cause = tls_cause(peer);
    // OpenSSL's reason goes first, with libcurl's text in brackets; for a name mismatch found by
    // libcurl its text stands alone.
    if (peer.verify_error != X509_V_OK) {
      step.detail =
          concat(X509_verify_cert_error_string(peer.verify_error), " (", step.detail, ")");
    }
  } else {
    step.cause = Cause::TlsFailed;
  }
  return step;
}

// What the two callbacks collect during http_step; capped tells their deliberate stop from a real
// write error.
struct Probe {
  HttpAnswer answer;
  std::optional<std::string> date;
  bool capped = false;
};

std::size_t on_probe_header(char* data, std::size_t size, std::size_t count, void* context) {
  auto& probe = *static_cast<Probe*>(context);
  std::string_view line(data, size * count);
  // Cuts off the header's name and the blanks and line end around its value: "Content-Type:
  // text/html" with 13 characters skipped gives "text/html".
  auto value = [&](std::size_t skip) {
    auto text = line.substr(skip);
    auto first = text.find_first_not_of(" \t");
    auto last = text.find_last_not_of(" \t\r\n");
    return first == std::string_view::npos ? std::string()
                                           : std::string(text.substr(first, last - first + 1));
  };
  auto starts = [&](std::string_view name) {
    if (line.size() < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      // Only the received side is lowered, so the names passed in must be lower case; ':' and '-'
      // already have the bit and stay as they are.
      if ((line[i] | 0x20) != name[i]) return false;
    }
    return true;
  };
  // A status line opens a new header block, for example after an interim 100, and what the earlier
  // one left is dropped.
  if (line.starts_with("HTTP/")) {
    probe.answer = {};
    probe.date.reset();
  } else if (starts("content-type:")) {
    probe.answer.content_type = value(13);
  } else if (starts("location:")) {
    probe.answer.location = value(9);
  } else if (starts("date:")) {
    probe.date = value(5);
  }
  return size * count;
}

std::size_t on_probe_body(char* data, std::size_t size, std::size_t count, void* context) {
  auto& probe = *static_cast<Probe*>(context);
  auto& body = probe.answer.body_start;
  // The body is below the cap on entry, since reaching it ends the transfer: with 10000 bytes held
  // and 10000 arriving, 6384 are taken and the 16384 are full.
  body.append(data, std::min(size * count, kInspectedBody - body.size()));
  if (body.size() < kInspectedBody) return size * count;
  // Enough to judge by: the rest is not read.
  probe.capped = true;
  // Taking fewer bytes than offered makes libcurl stop with CURLE_WRITE_ERROR, which http_step
  // accepts when capped is set.
  return 0;
}

StepResult http_step(const Route& route, const CheckTarget& target, milliseconds limit,
                     const CancelFlag* cancel, const Budget& budget) {
  StepResult step{.step = Step::Http, .outcome = Outcome::Failed};
  Probe probe;
  Handle handle(route, target.url, limit);
  handle.headers.reset(curl_slist_append(nullptr, "Accept: application/json, */*;q=0.5"));
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, handle.headers.get());
  curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, on_probe_header);
  curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &probe);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, on_probe_body);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &probe);
  // Redirects are not followed, as libcurl does so only on request, so a 3xx answer reaches
  // judge_http_answer as it came.
  CURLcode code = perform_cancellable(handle.get(), cancel);
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  step.computer_clock = utc_now_text();
  step.server_date = probe.date;
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && probe.capped)) {
    step.detail = handle.error_text(code);
    if (auto common = common_cause(code, cancel, budget, limit)) {
      step.cause = *common;
    } else if (status == 0) {
      step.cause = Cause::NoAnswer;
    } else {
      // A status came but the transfer broke off; the status is kept, yet no verdict is drawn from
      // half an answer.
      step.cause = Cause::NoAnswer;
      step.status = static_cast<int>(status);
    }
    return step;
  }
  probe.answer.status = static_cast<int>(status);
  step.status = probe.answer.status;
  if (!probe.answer.content_type.empty()) step.content_type = probe.answer.content_type;
  auto verdict = judge_http_answer(probe.answer, target.url, target.expect);
  step.outcome = verdict.outcome;
  step.cause = verdict.cause;
  step.detail = std::move(verdict.detail);
  return step;
}

class CurlConnectionChecker final : public ConnectionChecker {
 public:
  explicit CurlConnectionChecker(CurlFetcherOptions options) : options_(std::move(options)) {
    initialise_curl_once();
  }

  CheckReport check(const CheckTarget& target, const CheckControls& controls) const override {
    auto started = Clock::now();
    CheckReport report{.party = target.party, .url = shown_address(target.url)};
    // The whole check's deadline is fixed here, so time that one step does not use stays for the
    // later ones.
    Budget budget{started + controls.limits.total, controls.limits.per_step};
    auto run = [&](auto&& body) { return run_step(report, controls, body); };
    run_steps(target, controls, budget, run);
    report.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    report.advice = advice_for(report);
    return report;
  }

 private:
  template <class Run>
  void run_steps(const CheckTarget& target, const CheckControls& controls, const Budget& budget,
                 Run& run) const {
    const CancelFlag* cancel = controls.cancel;
    Route route{.extra_ca_pem = &options_.extra_ca_pem};
    bool go = run([&] {
      StepResult step{.step = Step::Proxy, .outcome = Outcome::Failed, .cause = Cause::BadAddress};
      auto address = parse_address(target.url);
      if (!address) {
        step.detail = "The address is not an http or https address.";
        return step;
      }
      route.target = *address;
      route.proxy = proxy_from_environment(*address);
      step.cause = route.proxy.cause;
      // A proxy that is named but excluded still passes; of the proxy causes only an unusable one
      // stops the check here.
      step.outcome = route.proxy.cause == Cause::ProxyUnusable ? Outcome::Failed : Outcome::Passed;
      if (route.proxy.cause != Cause::NoProxy) step.proxy = route.proxy.shown;
      step.detail =
          route.proxy.cause == Cause::NoProxy
              ? std::string("No proxy: the Hub connects to the server itself.")
          : route.proxy.cause == Cause::ProxyExcluded
              ? concat(route.proxy.variable, " names ", route.proxy.shown,
                       ", but no_proxy leaves this host out.")
          : route.proxy.cause == Cause::ProxyUnusable
              ? concat(route.proxy.variable, " is not an http or https proxy address.")
              : concat("Through ", route.proxy.shown, ", from ", route.proxy.variable, ".");
      return step;
    });
    if (!go) return;
    go = run([&] {
      // Behind a proxy the Hub itself looks up only the proxy's name and leaves the target's to
      // the proxy. value_or gives a temporary, whose life the reference extends to the end of the
      // step.
      const Address& named = route.proxy.address.value_or(route.target);
      auto limit = budget.next();
      auto lookup = look_up_name(named.host, limit, cancel);
      StepResult step{
          .step = Step::Name,
          .outcome = lookup.cause == Cause::Resolved ? Outcome::Passed : Outcome::Failed,
          .cause = lookup.cause,
          .detail = std::move(lookup.detail),
          .addresses = lookup.addresses};
      // A lookup cut off by the check's own deadline says nothing about the DNS server, so the
      // time limit is named as the cause instead.
      if (lookup.cause == Cause::NoDnsAnswer && budget.cut_short(limit) &&
          lookup.addresses.empty() && Clock::now() >= budget.deadline) {
        step.cause = Cause::TimeLimit;
      }
      if (!lookup.addresses.empty()) {
        std::string joined;
        for (const auto& address : lookup.addresses) {
          joined +=
              concat(joined.empty() ? "" : ",",
                     address.find(':') != std::string::npos ? concat("[", address, "]") : address);
        }
        route.resolve_entry = concat(named.host, ":", named.port, ":", joined);
      }
      return step;
    });
    if (!go) return;
    go = run([&] { return connect_step(route, budget.next(), cancel, budget); });
    if (!go) return;
    go = run([&] {
      // Skipped is not a failure to run_step, so an http address goes on to the HTTP step and the
      // report can still pass.
      if (route.target.scheme != "https") {
        return StepResult{.step = Step::Tls,
                          .outcome = Outcome::Skipped,
                          .cause = Cause::PlainHttp,
                          .detail = "The address does not use TLS."};
      }
      return tls_step(route, target.url, budget.next(), cancel, budget);
    });
    if (!go) return;
    run([&] { return http_step(route, target, budget.next(), cancel, budget); });
  }

  CurlFetcherOptions options_;
};

}  // namespace

ErrorOr<std::shared_ptr<const ConnectionChecker>> make_system_connection_checker() {
  // The options are fetched once, so all checks of this checker use the same extra certificates.
  return std::make_shared<CurlConnectionChecker>(CurlFetcherOptions::from_environment());
}

}  // namespace hub
