#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"

namespace hub::diagnose {

// The connection check: how far the Hub gets towards one outside party, one step after the
// other, stopping at the first that fails. Each system's HTTP client implements it behind
// ConnectionChecker; what the steps mean, the advice and the JSON are shared.
enum class Step { Proxy, Name, Connect, Tls, Http };
enum class Outcome { Passed, Failed, Skipped };

// One value per thing the user or the help desk can tell apart and act on.
enum class Cause {
  BadAddress,  // not an http or https address
  NoProxy,
  ProxyFromEnvironment,
  ProxyFromSettings,  // the system's proxy settings name one
  ProxyDetected,      // automatic detection or a configuration script chose one
  ProxyExcluded,      // a proxy is named, but not for this host
  ProxyUnusable,
  Resolved,
  NameNotFound,
  NoDnsAnswer,
  Connected,
  Refused,
  Unreachable,
  ProxyAuthRequired,
  ProxyRefused,  // the proxy answered its tunnel request with something else than 407
  ConnectFailed,
  Trusted,
  PlainHttp,  // the address does not use TLS
  Untrusted,
  NameMismatch,
  Expired,
  NotYetValid,
  TlsFailed,
  ServiceAnswers,
  ServiceFailing,  // the service itself answers, with a server error
  SomethingElseAnswers,
  NoAnswer,
  TimedOut,
  TimeLimit,  // the whole check ran out of time
  Cancelled,
};

// What the Hub expects to hear from a party once it is reached.
enum class Expect {
  JsonService,  // a JSON answer (or 204), as the account service and update endpoint give
  AnyServer,    // any answer but a web page or a redirect elsewhere (a download host's root)
};

struct Certificate {
  std::string subject;  // RFC 2253, e.g. "CN=127.0.0.1"
  std::string issuer;
  std::string issuer_name;  // the issuer's common name, or the whole issuer without one
  std::string not_before;   // ISO 8601, UTC
  std::string not_after;
};

struct StepResult {
  Step step = Step::Proxy;
  Outcome outcome = Outcome::Passed;
  Cause cause = Cause::NoProxy;
  std::string detail;  // the exact cause, in the system's or client's own words
  std::chrono::milliseconds elapsed{0};

  std::optional<std::string> proxy;           // proxy: its address, without credentials
  std::vector<std::string> addresses;         // name: what it resolved to
  std::optional<Certificate> certificate;     // tls: the server's, also when refused
  std::optional<Certificate> chain_top;       // tls: the last certificate of its chain
  std::optional<std::string> computer_clock;  // tls and http: this computer's time, UTC
  std::optional<std::string> server_date;     // http: the answer's Date header
  std::optional<int> status;                  // http
  std::optional<std::string> content_type;    // http
};

struct CheckTarget {
  std::string party;  // "account-service", "download-host", "update-endpoint" or "address"
  std::string url;    // probed as given; reports show it without its query
  Expect expect = Expect::AnyServer;
};

struct CheckReport {
  std::string party;
  std::string url;  // without query or credentials
  Outcome outcome = Outcome::Passed;
  std::vector<StepResult> steps;  // up to and including the first that failed
  std::string advice;             // one plain sentence on what to do
  std::chrono::milliseconds elapsed{0};

  const StepResult* failed_step() const {
    for (const auto& step : steps) {
      if (step.outcome == Outcome::Failed) return &step;
    }
    return nullptr;
  }
};

struct CheckLimits {
  std::chrono::milliseconds per_step{5000};
  std::chrono::milliseconds total{20000};
};

struct CheckControls {
  const CancelFlag* cancel = nullptr;
  // Each step as it ends, on the checking thread.
  std::function<void(const StepResult&)> on_step;
  CheckLimits limits;
};

class ConnectionChecker {
 public:
  virtual ~ConnectionChecker() = default;
  // Never fails as a call: every failure is a failed step of the report.
  virtual CheckReport check(const CheckTarget& target, const CheckControls& controls) const = 0;
};

// The time a check may still spend: each step has its own limit within the whole.
struct Budget {
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds per_step;
  // The step's own limit, or what is left of the whole check when that is less.
  std::chrono::milliseconds next() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), per_step);
  }
  bool cut_short(std::chrono::milliseconds limit) const { return limit < per_step; }
};

// Times one step, adds it to the report and passes it on; answers whether the check goes on.
template <class Body>
bool run_step(CheckReport& report, const CheckControls& controls, Body&& body) {
  auto started = std::chrono::steady_clock::now();
  StepResult step = body();
  step.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  if (step.outcome == Outcome::Failed) report.outcome = Outcome::Failed;
  report.steps.push_back(step);
  if (controls.on_step) controls.on_step(report.steps.back());
  return step.outcome != Outcome::Failed;
}

std::string_view step_name(Step step);
std::string_view outcome_name(Outcome outcome);
std::string_view cause_name(Cause cause);

struct Address {
  std::string scheme;  // lower case
  std::string host;    // without the brackets of an IPv6 literal
  int port = 0;        // the scheme's own when none is given
  std::string origin() const;
};
// http and https addresses only.
std::optional<Address> parse_address(std::string_view url);

}  // namespace hub::diagnose
