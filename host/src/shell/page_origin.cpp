/*
 * Reduces addresses to a normalized origin and builds the window's checks on comparing those.
 * Navigation, file requests and bridge calls all go through is_same_origin, so differences in case
 * or an explicit default port do not matter. An address that cannot be parsed matches nothing.
 */
#include "shell/page_origin.h"

#include <algorithm>

#include "core/text.h"

namespace hub {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

std::optional<std::string> origin_of_url(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto scheme = url.substr(0, colon);
  if (!std::ranges::all_of(scheme, is_scheme_char)) return std::nullopt;
  auto rest = url.substr(colon + 3);
  // A backslash ends the host as well, since browsers read it as a slash in web addresses.
  auto authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string_view port;
  // A colon counts as the port's only if no "]" follows: "[::1]" has no port, "[::1]:8080" has
  // 8080.
  auto port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos &&
      authority.find(']', port_colon) == std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
    if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
  }
  // Colons and brackets only as an IPv6 literal's, so the origin reads back the same.
  const bool bracketed = host.starts_with('[') && host.ends_with(']') &&
                         host.find_first_of("[]", 1) == host.size() - 1;
  // "a:b:80" leaves the host "a:b" after the port is split off and is refused here.
  if (host.empty() || (!bracketed && host.find_first_of(":[]") != std::string_view::npos)) {
    return std::nullopt;
  }
  const std::string scheme_lower = ascii_lower(scheme);
  std::string origin = scheme_lower + "://" + ascii_lower(host);
  const bool default_port = port.empty() || (scheme_lower == "http" && port == "80") ||
                            (scheme_lower == "https" && port == "443");
  if (!default_port) origin += ":" + std::string(port);
  return origin;
}

bool is_same_origin(std::string_view url, std::string_view origin) {
  auto ours = origin_of_url(origin);
  auto theirs = origin_of_url(url);
  // Both must parse: two invalid addresses are not the same origin, even if their text is equal.
  return ours && theirs && *ours == *theirs;
}

bool navigation_stays_in_window(std::string_view url, std::string_view page_origin) {
  if (url == "about:blank") return true;
  // A blob address has its creator's origin after the prefix. "blob:null/..." has none and is
  // refused.
  if (url.starts_with("blob:")) url.remove_prefix(5);
  return is_same_origin(url, page_origin);
}

std::optional<std::string> page_request_path(std::string_view url, std::string_view page_origin) {
  if (!is_same_origin(url, page_origin)) return std::nullopt;
  // The origin check above guarantees that "://" is present.
  auto rest = url.substr(url.find("://") + 3);
  auto path_start = rest.find_first_of("/?#");
  if (path_start == std::string_view::npos) return "/";
  auto path = rest.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() ? std::string("/") : std::string(path);
}

// Stricter than navigation: a blob document may be shown, but may not make calls.
bool accepts_calls_from(Frame frame, std::string_view source_url, std::string_view page_origin) {
  return frame == Frame::Top && !source_url.starts_with("blob:") &&
         is_same_origin(source_url, page_origin);
}

}  // namespace hub
