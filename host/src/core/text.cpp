/*
 * Trims Unicode white space from UTF-8 text and compares or lowers text by ASCII rules alone.
 * Trimming decodes one character at a time with sequence_length, first from the front and then
 * from the back, and returns a view into the caller's text, which must outlive it.
 */
#include "core/text.h"

#include <cstdint>

namespace hub {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the well-formed sequence starting at text[0], or 0.
std::size_t sequence_length(std::string_view text, char32_t& out) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  if (text.empty()) return 0;
  std::uint8_t lead = byte(0);
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || length > text.size()) return 0;
  // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. E3 80 80 starts as 3 and, with six bits from each later byte, becomes 0x3000, an
  // ideographic space.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  out = c;
  return length;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  for (;;) {
    char32_t c = 0;
    std::size_t length = sequence_length(text, c);
    // Length 0 also stands for empty text, so this ends the loop when everything has been trimmed.
    if (length == 0 || !is_white_space(c)) break;
    text.remove_prefix(length);
  }
  for (;;) {
    bool trimmed = false;
    // A UTF-8 sequence is at most four bytes; find the one that ends the text.
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
      char32_t c = 0;
      std::string_view tail = text.substr(text.size() - length);
      // A tail that starts inside a character begins with a continuation byte and yields 0, so the
      // tail grows until it reaches the lead byte. For C2 A0, length 1 fails and length 2 matches
      // a no-break space.
      if (sequence_length(tail, c) == length) {
        if (is_white_space(c)) {
          text.remove_suffix(length);
          trimmed = true;
        }
        break;
      }
    }
    if (!trimmed) break;
  }
  return text;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Bytes outside A to Z stay as they are, so non-ASCII letters must match exactly, whatever the
    // locale.
    char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    char b = prefix[i] >= 'A' && prefix[i] <= 'Z' ? static_cast<char>(prefix[i] + 32) : prefix[i];
    if (a != b) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace hub
