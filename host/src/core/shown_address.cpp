/*
 * Cuts the query and fragment, then removes whatever precedes the last `@` of the authority.
 */
#include "core/shown_address.h"

namespace hub {

std::string shown_address(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  auto scheme_end = url.find("://");
  std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  auto authority_end = url.find('/', authority);
  // Stops before the path, so `host/a@b` keeps its `@`.
  auto at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(at + 1));
}

}  // namespace hub
