/*
 * Decides which proxy, if any, a request to one address goes through, and says in words why.
 * system_proxy_for asks three sources in turn: detection or a script, the user's named proxy, then
 * the machine setting; the first that gives an answer ends the search. The lists go through
 * pick_proxy, their bypass lists through bypassed, and named turns the chosen entry into an
 * address. Detection runs on a thread of its own, so detect works on copies.
 */
#include "net/windows/system_proxy.h"

#include <algorithm>
#include <cwctype>
#include <memory>

#include "core/strings.h"
#include "net/windows/bounded_call.h"
#include "net/windows/winhttp_handles.h"
#include "platform/windows/text.h"

namespace hub {
namespace {

using diagnose::Cause;
using platform::windows_impl::narrow;
using platform::windows_impl::widen;

// WinHTTP hands out strings it allocated with GlobalAlloc.
std::string take(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = narrow(text);
  ::GlobalFree(text);
  return out;
}

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can be; hence the cast.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> split_list(const std::string& list) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start < list.size()) {
    auto end = list.find_first_of("; \t\r\n", start);
    if (end == std::string::npos) end = list.size();
    // Two separators in a row give no empty item: a;;b yields a and b.
    if (end > start) items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// "proxy:8080", "http=proxy:8080;https=other:8443" or "http://proxy:8080": the entry for the
// address's scheme, or the one for every scheme.
std::optional<std::string> pick_proxy(const std::string& list, const std::string& scheme) {
  std::optional<std::string> any;
  for (const auto& entry : split_list(list)) {
    auto equals = entry.find('=');
    if (equals == std::string::npos) {
      // An entry without a scheme is only remembered, because one for the scheme may still follow
      // and wins. For https, the list proxy:80;https=other:8443 gives other:8443. Entries for
      // other schemes are passed over, so the result can be empty.
      if (!any) any = entry;
    } else if (lower(entry.substr(0, equals)) == scheme) {
      return entry.substr(equals + 1);
    }
  }
  return any;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  // The star is tried against each possible length, none included. *.example.com matches
  // hub.example.com after skipping 3 characters, but not example.com, which lacks the dot in
  // front.
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (wildcard_match(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  return !text.empty() && pattern.front() == text.front() &&
         wildcard_match(pattern.substr(1), text.substr(1));
}

// The bypass list as Windows reads it: "<local>" for names without a dot, and patterns
// with "*", matched with or without the scheme.
bool bypassed(const std::string& list, const diagnose::Address& target) {
  std::string host = lower(target.host);
  for (auto entry : split_list(lower(list))) {
    if (entry == "<local>") {
      // An IPv6 literal can lack a dot too; the colon keeps it from passing as a local name.
      if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
      continue;
    }
    if (auto scheme = entry.find("://"); scheme != std::string::npos) {
      if (entry.substr(0, scheme) != target.scheme) continue;
      entry = entry.substr(scheme + 3);
    }
    // A pattern may name the host alone or host and port, so both hub.corp and hub.corp:8443 match
    // that host on port 8443.
    if (wildcard_match(entry, host) || wildcard_match(entry, concat(host, ":", target.port))) {
      return true;
    }
  }
  return false;
}

SystemProxy named(Cause cause, const std::string& entry, const std::string& source) {
  // A bare entry such as proxy:8080 gets the http scheme before parsing, while an entry that names
  // a scheme keeps it, so an https one is turned down below.
  std::string name = entry.find("://") == std::string::npos ? concat("http://", entry) : entry;
  auto address = diagnose::parse_address(name);
  if (!address || address->scheme != "http") {
    return {.cause = Cause::ProxyUnusable,
            .detail = concat(source, " names ", entry, ", which is not an http proxy address.")};
  }
  // WinHTTP talks to a proxy in plain HTTP on port 80 unless one is given.
  std::string shown = concat("http://", address->origin().substr(7));
  return {.cause = cause,
          .detail = concat("Through ", shown, ", from ", source, "."),
          .address = address,
          .shown = shown};
}

struct Detection {
  bool found = false;
  DWORD error = 0;
  std::string proxy;  // empty: detection chose to go direct
  std::string bypass;
};

Detection detect(const std::wstring& url, bool auto_detect, const std::wstring& script,
                 std::chrono::milliseconds limit) {
  WinHttpHandle session(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return {.error = ::GetLastError()};
  // run_bounded only stops waiting for this thread, so WinHTTP's own network waits get the same
  // bound.
  int bound = static_cast<int>(limit.count());
  ::WinHttpSetTimeouts(session.get(), bound, bound, bound, bound);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!script.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    // This points into the script string, which outlives the call below.
    options.lpszAutoConfigUrl = script.c_str();
  }
  WINHTTP_PROXY_INFO info{};
  if (!::WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info)) {
    // The error is read before the session handle closes, as the return value is built first.
    return {.error = ::GetLastError()};
  }
  Detection found{.found = true};
  // Both strings are taken whatever the access type is, because take also frees them. A direct
  // choice leaves the proxy empty with found true.
  std::string proxy = take(info.lpszProxy);
  std::string bypass = take(info.lpszProxyBypass);
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    found.proxy = std::move(proxy);
    found.bypass = std::move(bypass);
  }
  return found;
}

}  // namespace

SystemProxy system_proxy_for(const std::string& url, const diagnose::Address& target,
                             std::chrono::milliseconds limit, const CancelFlag* cancel) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  bool have_user = ::WinHttpGetIEProxyConfigForCurrentUser(&user) != FALSE;
  // The structure starts zeroed and take accepts null, so a setting that is not there becomes an
  // empty string.
  std::string script = take(user.lpszAutoConfigUrl);
  std::string manual = take(user.lpszProxy);
  std::string manual_bypass = take(user.lpszProxyBypass);
  std::string tried;
  if (have_user && (user.fAutoDetect || !script.empty())) {
    // The lambda owns its URL and script: after a time-out it may go on running when this function
    // has returned.
    auto detection = run_bounded<Detection>(
        [wide = widen(url), auto_detect = user.fAutoDetect != FALSE, wscript = widen(script),
         limit] { return detect(wide, auto_detect, wscript, limit); },
        limit, cancel);
    if (detection.end == BoundedEnd::Cancelled) {
      return {.cause = Cause::Cancelled, .detail = "The check was cancelled."};
    }
    // A time-out ends the search here; only a detection that ended without a result goes on to the
    // settings below.
    if (detection.end == BoundedEnd::TimedOut) {
      return {.cause = Cause::TimeLimit,
              .detail = concat("Automatic proxy detection gave no answer within ", limit.count(),
                               " ms.")};
    }
    const auto& found = *detection.value;
    std::string source =
        script.empty() ? std::string("automatic detection") : concat("the script at ", script);
    if (found.found && !found.proxy.empty()) {
      auto chosen = pick_proxy(found.proxy, target.scheme);
      if (chosen && !bypassed(found.bypass, target)) {
        return named(Cause::ProxyDetected, *chosen, source);
      }
      // No address is set for an excluded proxy, so the caller connects directly.
      return {.cause = Cause::ProxyExcluded,
              .detail = concat(source, " names ", found.proxy, ", but not for this host.")};
    }
    if (found.found) {
      return {.cause = Cause::NoProxy,
              .detail = concat("No proxy: ", source, " chose to connect to the server itself.")};
    }
    // As Windows does, a detection that finds nothing falls back to the settings below.
    tried = concat(source, " found no proxy (WinHTTP error ", found.error, "); ");
  }
  if (have_user && !manual.empty()) {
    auto chosen = pick_proxy(manual, target.scheme);
    if (!chosen || bypassed(manual_bypass, target)) {
      return {.cause = Cause::ProxyExcluded,
              .detail =
                  concat(tried, "the Internet settings name ", manual, ", but not for this host.")};
    }
    return named(Cause::ProxyFromSettings, *chosen, concat(tried, "the Internet settings"));
  }
  WINHTTP_PROXY_INFO machine{};
  if (::WinHttpGetDefaultProxyConfiguration(&machine)) {
    std::string proxy = take(machine.lpszProxy);
    std::string bypass = take(machine.lpszProxyBypass);
    // The strings are taken before this test, so they are freed also when the setting means a
    // direct connection.
    if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxy.empty()) {
      auto chosen = pick_proxy(proxy, target.scheme);
      if (!chosen || bypassed(bypass, target)) {
        return {.cause = Cause::ProxyExcluded,
                .detail = concat(tried, "WinHTTP's proxy setting names ", proxy,
                                 ", but not for this host.")};
      }
      return named(Cause::ProxyFromSettings, *chosen, concat(tried, "WinHTTP's proxy setting"));
    }
  }
  return {.cause = Cause::NoProxy,
          .detail = concat("No proxy: ", tried, "the Hub connects to the server itself.")};
}

}  // namespace hub
