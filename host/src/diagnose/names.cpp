/*
 * Holds the fixed texts for steps, outcomes and causes that go into the JSON reports, and the
 * address parser that the checks and the HTTP verdict share. parse_address takes an address apart
 * into scheme, host and port and refuses what it cannot read. origin puts the three together
 * again, which judge_http_answer uses to tell a redirect within the service from one that leaves
 * it.
 */
#include <charconv>

#include "core/strings.h"
#include "diagnose/connection_check.h"

namespace hub::diagnose {

std::string_view step_name(Step step) {
  // Without a default, compilers can warn when a new enumerator has no text; the empty string is
  // left for values outside the enumeration.
  switch (step) {
    case Step::Proxy:
      return "proxy";
    case Step::Name:
      return "name";
    case Step::Connect:
      return "connect";
    case Step::Tls:
      return "tls";
    case Step::Http:
      return "http";
  }
  return "";
}

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed:
      return "passed";
    case Outcome::Failed:
      return "failed";
    case Outcome::Skipped:
      return "skipped";
  }
  return "";
}

// These texts also fill a column of table_text that is 24 wide, so a longer one would break the
// table's alignment.
std::string_view cause_name(Cause cause) {
  switch (cause) {
    case Cause::BadAddress:
      return "bad-address";
    case Cause::NoProxy:
      return "no-proxy";
    case Cause::ProxyFromEnvironment:
      return "proxy-from-environment";
    case Cause::ProxyFromSettings:
      return "proxy-from-settings";
    case Cause::ProxyDetected:
      return "proxy-detected";
    case Cause::ProxyExcluded:
      return "proxy-excluded";
    case Cause::ProxyUnusable:
      return "proxy-unusable";
    case Cause::Resolved:
      return "resolved";
    case Cause::NameNotFound:
      return "name-not-found";
    case Cause::NoDnsAnswer:
      return "no-dns-answer";
    case Cause::Connected:
      return "connected";
    case Cause::Refused:
      return "refused";
    case Cause::Unreachable:
      return "unreachable";
    case Cause::ProxyAuthRequired:
      return "proxy-auth-required";
    case Cause::ProxyRefused:
      return "proxy-refused";
    case Cause::ConnectFailed:
      return "connect-failed";
    case Cause::Trusted:
      return "trusted";
    case Cause::PlainHttp:
      return "plain-http";
    case Cause::Untrusted:
      return "untrusted";
    case Cause::NameMismatch:
      return "name-mismatch";
    case Cause::Expired:
      return "expired";
    case Cause::NotYetValid:
      return "not-yet-valid";
    case Cause::TlsFailed:
      return "tls-failed";
    case Cause::ServiceAnswers:
      return "service-answers";
    case Cause::ServiceFailing:
      return "service-failing";
    case Cause::SomethingElseAnswers:
      return "something-else-answers";
    case Cause::NoAnswer:
      return "no-answer";
    case Cause::TimedOut:
      return "timed-out";
    case Cause::TimeLimit:
      return "time-limit";
    case Cause::Cancelled:
      return "cancelled";
  }
  return "";
}

std::optional<Address> parse_address(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  Address address;
  // Setting bit 0x20 turns 'H' into 'h' and leaves lower-case letters alone; the comparison below
  // throws out whatever is not one of the two schemes.
  for (char c : url.substr(0, scheme_end)) address.scheme += static_cast<char>(c | 0x20);
  if (address.scheme != "http" && address.scheme != "https") return std::nullopt;
  auto rest = url.substr(scheme_end + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends the credentials, so "user:a@b@localhost" gives "localhost" and no part of
  // the password gets into the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string_view port;
  // Brackets mark an IPv6 literal, whose own colons must not be taken for the port's: "[::1]:8443"
  // gives host "::1" and port 8443.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    address.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port = authority.substr(close + 2);
    }
  } else {
    auto colon = authority.find(':');
    address.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (address.host.empty()) return std::nullopt;
  address.port = address.scheme == "https" ? 443 : 80;
  // An empty port, as in "localhost:", keeps the scheme's own.
  if (!port.empty()) {
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    // The whole text must be a number from 1 to 65535: "80x" stops short of the end, and 0 and
    // 65536 are out of range.
    if (error != std::errc() || end != port.data() + port.size() || address.port <= 0 ||
        address.port > 65535) {
      return std::nullopt;
    }
  }
  return address;
}

std::string Address::origin() const {
  // parse_address leaves a colon in the host only for an IPv6 literal, which needs its brackets
  // back.
  bool literal6 = host.find(':') != std::string::npos;
  std::string shown_host = literal6 ? concat("[", host, "]") : host;
  bool usual = port == (scheme == "https" ? 443 : 80);
  return usual ? concat(scheme, "://", shown_host) : concat(scheme, "://", shown_host, ":", port);
}

}  // namespace hub::diagnose
