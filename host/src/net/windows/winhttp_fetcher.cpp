/*
 * Performs an HTTP GET with synchronous WinHTTP calls, from splitting the address to the last body
 * byte. Each hop opens a new connection and request under one session, until an answer is no
 * redirect or names no Location. That answer's head goes to on_head, then its body to on_chunk in
 * pieces. The request handle is shared with a cancelling thread through LiveRequest, so a cancel
 * shows as a failed call or an empty handle. The stall limit and the optional deadline become
 * WinHTTP time-outs before each hop and each piece.
 */
#include "net/windows/winhttp_fetcher.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string>

#include "core/http_status.h"
#include "core/shown_address.h"
#include "core/strings.h"
#include "core/test_switches.h"
#include "core/text.h"
#include "net/system_fetcher.h"
#include "net/windows/winhttp_handles.h"
#include "platform/platform.h"
#include "platform/windows/text.h"

namespace hub {
namespace {

using platform::windows_impl::narrow;
using platform::windows_impl::widen;

// The same limit as libcurl's on Linux.
constexpr DWORD kMaxRedirects = 30;
// The most on_chunk gets in one call.
constexpr std::size_t kBufferSize = 256 * 1024;

// The digits must fill the trimmed text: " 60 " gives 60, while "60s", "-1", an empty text or a
// number past 64 bits gives nothing.
std::optional<std::uint64_t> parse_whole(std::string_view text) {
  text = trim_unicode_whitespace(text);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "http://proxy.example:3128" as WinHTTP names a proxy ("proxy.example:3128").
std::wstring proxy_name(std::string_view proxy) {
  if (auto scheme = proxy.find("://"); scheme != std::string_view::npos) {
    proxy.remove_prefix(scheme + 3);
  }
  if (proxy.ends_with('/')) proxy.remove_suffix(1);
  return widen(proxy);
}

// A proxy named by the request replaces the system's settings. The result may be empty, which
// fetch checks.
WinHttpHandle open_session(const FetchRequest& request) {
  if (request.proxy) {
    std::wstring proxy = proxy_name(*request.proxy);
    return WinHttpHandle(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                       WINHTTP_NO_PROXY_BYPASS, 0));
  }
  // The system's proxy settings; systems before Windows 8.1 only know the older access type.
  if (HINTERNET session = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {
    return WinHttpHandle(session);
  }
  return WinHttpHandle(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
}

// Counts the bytes of each stall-limit window: a window with fewer bytes than seconds stalled.
class StallWatch {
 public:
  explicit StallWatch(std::chrono::seconds limit)
      : limit_(limit), window_start_(std::chrono::steady_clock::now()) {}
  // Call it once per piece with that piece's size. With a limit of 60 seconds, the first call 60
  // seconds or more after the window began judges it: 59 bytes are a stall, 60 are not. Total
  // silence never gets here; the WinHTTP time-outs end that.
  bool stalled(std::size_t bytes) {
    window_bytes_ += bytes;
    auto now = std::chrono::steady_clock::now();
    if (now - window_start_ < limit_) return false;
    bool slow = window_bytes_ < static_cast<std::uint64_t>(limit_.count());
    // A fresh window, so that an early burst can't hide a later stall.
    window_start_ = now;
    window_bytes_ = 0;
    return slow;
  }

 private:
  std::chrono::seconds limit_;
  std::chrono::steady_clock::time_point window_start_;
  std::uint64_t window_bytes_ = 0;
};

struct Address {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

// Gives nothing for an address that isn't http or https or has no host.
std::optional<Address> crack(const std::string& url) {
  std::wstring wide = widen(url);
  URL_COMPONENTS parts{.dwStructSize = sizeof(URL_COMPONENTS)};
  // A length of -1 with a null pointer makes WinHttpCrackUrl point into `wide` instead of copying,
  // so the parts are copied out below before `wide` goes.
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (wide.empty() ||
      !::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
      parts.dwHostNameLength == 0) {
    return std::nullopt;
  }
  Address address{.secure = parts.nScheme == INTERNET_SCHEME_HTTPS,
                  .host = std::wstring(parts.lpszHostName, parts.dwHostNameLength),
                  .port = parts.nPort,
                  .path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                          std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength)};
  if (address.path.empty()) address.path = L"/";
  return address;
}

// The address a Location header names, relative to the address that sent it.
std::string resolve(const std::string& base, const std::string& location) {
  auto scheme_end = location.find(':');
  if (scheme_end != std::string::npos && location.find_first_of("/?#") > scheme_end) {
    return location;
  }
  auto authority = base.find("://");
  if (location.starts_with("//")) return base.substr(0, authority + 1) + location;
  auto path_start = base.find('/', authority + 3);
  std::string origin = base.substr(0, path_start);
  if (location.starts_with('/')) return origin + location;
  std::string path = path_start == std::string::npos ? "/" : base.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// Every "Name: value" line of the response head.
std::vector<std::pair<std::string, std::string>> header_lines(HINTERNET request) {
  std::vector<std::pair<std::string, std::string>> lines;
  auto raw = query_header(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
  if (!raw) return lines;
  std::string text = narrow(*raw);
  std::size_t start = text.find('\n');  // past the status line
  while (start != std::string::npos && start + 1 < text.size()) {
    std::size_t end = text.find('\n', start + 1);
    // `start` is the line feed before the line. The carriage return stays at the line's end and is
    // trimmed with the value; the closing blank line has no colon and is skipped.
    std::string_view line(text.data() + start + 1,
                          (end == std::string::npos ? text.size() : end) - start - 1);
    if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      lines.emplace_back(std::string(line.substr(0, colon)),
                         std::string(trim_unicode_whitespace(line.substr(colon + 1))));
    }
    start = end;
  }
  return lines;
}

bool is_redirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

WinHttpFetcherOptions WinHttpFetcherOptions::from_environment() {
  WinHttpFetcherOptions options;
  if (auto seconds = test_switches::stall_seconds()) {
    // Out of range, the default stays. Zero must not pass: WinHTTP takes a time-out of 0 as
    // waiting forever.
    if (auto value = parse_whole(*seconds); value && *value > 0 && *value <= 86400) {
      options.stall_limit = std::chrono::seconds(*value);
    }
  }
  return options;
}

ErrorOr<FetchHead> WinHttpFetcher::fetch(const FetchRequest& request) const {
  if (!crack(request.url)) return fail("builder error");
  WinHttpHandle session = open_session(request);
  auto sending_error = [](const std::string& url) {
    return fail(concat("error sending request for url (", shown_address(url), ")"));
  };
  auto redirect_error = [](const std::string& url) {
    return fail(concat("error following redirect for url (", shown_address(url), ")"));
  };
  if (!session) return sending_error(request.url);

  // WinHTTP has no bound for the whole exchange: each wait is bounded by the stall limit or
  // what is left of the time-out, whichever is shorter, and the deadline is checked per piece.
  using Clock = std::chrono::steady_clock;
  // Set once before the first hop, so all redirects and the body share one time-out.
  std::optional<Clock::time_point> deadline;
  if (request.timeout) deadline = Clock::now() + *request.timeout;
  // With a stall limit of 60 seconds and 10 left, this gives 10000. Past the deadline the
  // remainder is negative and becomes 1, since 0 would mean no time-out.
  auto wait_ms = [&] {
    auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(options_.stall_limit);
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      bound = std::clamp(left, std::chrono::milliseconds(1), bound);
    }
    return static_cast<int>(std::min<std::int64_t>(bound.count(), INT32_MAX));
  };

  // Redirects are followed here rather than by WinHTTP, so that every system agrees on which
  // are followed, how many, and which address the texts name.
  std::string final_url = request.url;
  // Destruction runs backwards from here: the watch, whose callback refers to `handle`, goes
  // first, then the request, its connection and the session.
  WinHttpHandle connection;
  LiveRequest handle;
  CancelFlag::Watch watch;
  if (request.cancel != nullptr) watch = request.cancel->watch([&handle] { handle.cancel(); });
  DWORD status = 0;
  for (DWORD redirects = 0;; ++redirects) {
    auto address = crack(final_url);
    if (!address) return redirect_error(final_url);
    int bound = wait_ms();
    ::WinHttpSetTimeouts(session.get(), bound, bound, bound, bound);
    // Closes the last hop's request before its connection is replaced below. A cancel is noticed
    // at the next reset.
    handle.reset(nullptr);
    connection.reset(::WinHttpConnect(session.get(), address->host.c_str(), address->port, 0));
    if (!connection) return sending_error(final_url);
    HINTERNET opened = ::WinHttpOpenRequest(
        connection.get(), L"GET", address->path.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, address->secure ? WINHTTP_FLAG_SECURE : 0);
    // After a cancel, reset has already closed `opened`, so nothing leaks here.
    if (opened == nullptr || !handle.reset(opened)) return sending_error(final_url);
    // Like libcurl: keep no cookies, send no credentials on the user's behalf.
    set_dword(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE,
              WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS);
    set_dword(handle.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
    // The wait for the response's head has a bound of its own, apart from the receive one.
    set_dword(handle.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(bound));
    // Each hop is a new request and needs the headers again. When a name comes twice, the later
    // value replaces the earlier.
    for (const auto& [name, value] : request.headers) {
      std::wstring line = widen(concat(name, ": ", value));
      if (!::WinHttpAddRequestHeaders(handle.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        return fail("builder error");
      }
    }
    if (!::WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(handle.get(), nullptr)) {
      return sending_error(final_url);
    }
    DWORD size = sizeof status;
    ::WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    auto location =
        is_redirect(status) ? query_header(handle.get(), WINHTTP_QUERY_LOCATION) : std::nullopt;
    // A redirect status without a Location is passed on as the final answer.
    if (!location) break;
    // Thirty redirects are followed; a thirty-first fails, naming the address that sent it.
    if (redirects == kMaxRedirects) return redirect_error(final_url);
    std::string next = resolve(final_url, narrow(*location));
    // Checked here so that the error names the sender, not the unusable target.
    if (!crack(next)) return redirect_error(final_url);
    final_url = next;
  }
  // A cancel during the header queries also ends the loop, with no handle left to read from.
  if (!handle.get()) return sending_error(final_url);

  std::optional<std::uint64_t> content_length;
  if (auto text = query_header(handle.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
    // A length that doesn't parse counts as absent, which turns off the check at the end.
    content_length = parse_whole(narrow(*text));
  }
  FetchHead head{.status = static_cast<int>(status),
                 .reason = std::string(reason_phrase(static_cast<int>(status))),
                 .final_url = final_url,
                 .content_length = content_length,
                 .headers = header_lines(handle.get())};
  // Refusing the head is a success without a body, unlike refusing a chunk.
  if (request.on_head && !request.on_head(head)) return head;

  auto body_error = [&] {
    return fail(concat("request or response body error for url (", shown_address(final_url), ")"));
  };
  std::string buffer(kBufferSize, '\0');
  std::uint64_t received = 0;
  StallWatch stall(options_.stall_limit);
  for (;;) {
    // The WinHTTP time-outs start anew with each wait, so a steady trickle would outlast the
    // deadline without this.
    if (deadline && Clock::now() >= *deadline) return body_error();
    // A cancel between two pieces has closed the handle: stop before touching it.
    if (!handle.get()) return body_error();
    int wait = wait_ms();
    ::WinHttpSetTimeouts(handle.get(), wait, wait, wait, wait);
    // Only what has arrived: a read may otherwise wait to fill the whole buffer, and a slow
    // download would show no progress until its end.
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(handle.get(), &available)) return body_error();
    // Zero bytes available marks the end of the body.
    if (available == 0) break;
    DWORD got = 0;
    // What exceeds the buffer is left for the next round.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(available, buffer.size()));
    if (!::WinHttpReadData(handle.get(), buffer.data(), want, &got)) return body_error();
    if (got == 0) break;
    received += got;
    if (stall.stalled(got)) return body_error();
    // The view points into the reused buffer and holds only during the call.
    if (request.on_chunk && !request.on_chunk(std::string_view(buffer.data(), got))) {
      return body_error();
    }
  }
  // A body cut short ends like a complete one; only its length tells.
  if (content_length && received != *content_length) return body_error();
  return head;
}

// The environment is read here, once per fetcher, not at each fetch.
std::shared_ptr<const Fetcher> make_system_fetcher() {
  return std::make_shared<WinHttpFetcher>(WinHttpFetcherOptions::from_environment());
}

}  // namespace hub
