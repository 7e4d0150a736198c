#pragma once

#include <string>
#include <string_view>

namespace hub {

// Trims every Unicode white-space character (not only ASCII blanks) from both ends of UTF-8
// text; malformed bytes are not white space and stay.
std::string_view trim_unicode_whitespace(std::string_view text);

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);
std::string ascii_lower(std::string_view text);

}  // namespace hub
