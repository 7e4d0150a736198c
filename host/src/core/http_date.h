#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace hub {

// An HTTP date in any of the three forms a recipient must accept: "Sun, 06 Nov 1994 08:49:37
// GMT", "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994". Nothing for any
// other text, or a day that does not exist.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace hub
