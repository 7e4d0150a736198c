/*
 * Checks and repairs UTF-8 and carries file paths to and from it. Validation and repair share
 * sequence_length, which judges the character at the front of the text; the callers cut that many
 * bytes off and ask again. Paths with one-byte units go through the same repair, while wider ones
 * are decoded from UTF-16 and encoded here. Both routes put U+FFFD where a path has no valid text,
 * and such a result no longer leads back to the same file.
 */
#include "core/utf8.h"

#include <cstdint>

namespace hub {
namespace {

// Length of the well-formed sequence at the start of `text`, or 0 (overlong forms,
// surrogates and values above U+10FFFF are malformed).
std::size_t sequence_length(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  // Reads the first byte unchecked, so callers must not pass empty text.
  std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Only the second byte has a range that depends on the lead. E0 needs at least A0 and F0 at
  // least 90, or a shorter form would exist; ED stops at 9F to keep out surrogates, and F4 at 8F
  // to stay within U+10FFFF.
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = sequence_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t length = sequence_length(bytes);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Skips just one byte, so that a valid character right after the damage is kept: E2 82 61
      // gives two replacement characters and then "a".
      length = 1;
    } else {
      out.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // The char8_t string tells the path constructor that the text is UTF-8.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const auto& native = path.native();
  if constexpr (sizeof(native[0]) == 1) {
    return lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(native.data()), native.size()));
  } else {
    // UTF-16 by hand: the library's conversion throws on an unpaired surrogate, which a
    // Windows file name may hold.
    std::string out;
    for (std::size_t i = 0; i < native.size(); ++i) {
      char32_t c = static_cast<char16_t>(native[i]);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < native.size() &&
          static_cast<char16_t>(native[i + 1]) >= 0xDC00 &&
          static_cast<char16_t>(native[i + 1]) <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The increment inside the expression
        // consumes the second half, so the loop does not meet it again as unpaired.
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(native[++i]) - 0xDC00);
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else if (c < 0x10000) {
        // From here on the top bits go into the lead byte and six into each following one: U+20AC
        // becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return out;
  }
}

}  // namespace hub
