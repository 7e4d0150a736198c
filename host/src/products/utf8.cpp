/*
 * Checks and repairs UTF-8 text and converts it to and from file system paths. Checking and
 * repairing step through the text with the same sequence test, so a text passes the check exactly
 * when the repair would leave it unchanged.
 */
#include "products/utf8.h"

#include <cstdint>

namespace hub {
namespace {

// Length of the well-formed sequence at the start of `text`, or 0 (overlong forms,
// surrogates and values above U+10FFFF are malformed).
std::size_t sequence_length(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  // Read without a size check, so callers pass only non-empty text.
  std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Bounds for the second byte alone. E0 80 80 would be an overlong form, so E0 needs at least A0;
  // ED A0 80 would be the surrogate U+D800, so ED allows at most 9F.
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
      // One U+FFFD per rejected byte, after which reading resumes at the next byte: the cut-off
      // sequence E2 82 gives two.
      out += "\xEF\xBF\xBD";
      length = 1;
    } else {
      out.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // The char8_t string makes the path read the text as UTF-8 and not in the platform's narrow
  // encoding.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  auto text = path.u8string();
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace hub
