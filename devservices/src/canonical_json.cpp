/*
 * Writes a JSON value as one fixed text, so that equal documents give equal bytes whatever order
 * their members came in. canonical_json starts write_value at depth 0, and that appends to a
 * single output string, calling itself for lists and objects. Strings are checked as UTF-8 before
 * they are written, and numbers go through canonical_number. The first failure is handed straight
 * up and the half-written text is dropped.
 */
#include "canonical_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace devservices {

namespace {

// Writing takes a stack frame per level; a document deeper than any manifest is refused
// rather than allowed to run the stack out.
constexpr int kDepthLimit = 64;

// UTF-16 code units of a UTF-8 text; member names sort by these.
Result<std::u16string> utf16_units(const std::string& text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t cp = 0;
    // The high bits of the first byte tell how many bytes follow, and the rest start the code
    // point. For C3 A9, one byte follows and the bits are 3; the loop below makes (3 << 6) | 0x29
    // = 0xE9.
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      cp = lead & 0x07;
    } else {
      // Reached by a continuation byte with no lead before it, and by bytes from F8 up.
      return fail("invalid UTF-8 in text");
    }
    // Must come before the loop, which reads up to text[i + extra] without checking the length.
    if (i + static_cast<std::size_t>(extra) >= text.size() && extra > 0) {
      return fail("truncated UTF-8 in text");
    }
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) return fail("invalid UTF-8 in text");
      cp = (cp << 6) | (next & 0x3F);
    }
    // Smallest code point each length may carry, indexed by the number of following bytes. C0 80
    // decodes to 0 with one byte following, below 0x80, so it is refused as an overlong form.
    // Surrogates are refused as well.
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return fail("invalid code point in text");
    }
    // Above the 16-bit range a code point takes two units. U+1F600 less 0x10000 is 0xF600; its
    // upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Checks no encoding: the text must have passed utf16_units first. Bytes from 0x80 up are copied
// unchanged, so non-ASCII text stays UTF-8.
void write_string(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: bytes of UTF-8 sequences would be negative there
        // and pass as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          std::array<char, 8> escape{};
          std::snprintf(escape.data(), escape.size(), "\\u%04x", static_cast<unsigned>(c));
          out += escape.data();
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

Result<void> write_value(std::string& out, const Json& value, int depth) {
  // Depth starts at 0, so 64 nested levels pass and the 65th is refused. Plain values are allowed
  // at the deepest level.
  if (value.is_structured() && depth >= kDepthLimit) {
    return fail("value is nested too deeply for canonical JSON");
  }
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return {};
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return {};
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      // Integers go through double too, as the scheme demands, so those beyond 2^53 may be
      // rounded: 9007199254740993 is written as 9007199254740992.
      auto number = canonical_number(value.get<double>());
      if (!number) return std::unexpected(number.error());
      out += *number;
      return {};
    }
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      // Only the check is wanted here; the units are thrown away.
      if (auto units = utf16_units(text); !units) return std::unexpected(units.error());
      write_string(out, text);
      return {};
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        if (auto written = write_value(out, element, depth + 1); !written) return written;
      }
      out += ']';
      return {};
    }
    case Json::value_t::object: {
      // Sorted by units because byte order differs: U+FF01 comes before U+1F600 in UTF-8, but
      // after it in UTF-16, where the latter starts with D83D. The iterators point into value,
      // which does not change meanwhile.
      std::vector<std::pair<std::u16string, Json::const_iterator>> members;
      for (auto it = value.begin(); it != value.end(); ++it) {
        auto units = utf16_units(it.key());
        if (!units) return std::unexpected(units.error());
        members.emplace_back(std::move(*units), it);
      }
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      out += '{';
      bool first = true;
      for (const auto& [units, it] : members) {
        if (!first) out += ',';
        first = false;
        write_string(out, it.key());
        out += ':';
        if (auto written = write_value(out, it.value(), depth + 1); !written) return written;
      }
      out += '}';
      return {};
    }
    // Binary and discarded values end up here.
    default:
      return fail("value has no canonical JSON form");
  }
}

}  // namespace

Result<std::string> canonical_number(double value) {
  if (!std::isfinite(value)) return fail("non-finite number has no JSON form");
  if (value == 0) return std::string("0");  // minus zero too

  // Shortest round-trip digits, then laid out by ECMAScript's rules.
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
  if (ec != std::errc()) return fail("cannot format number");
  std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  // For 1500 the text is "1.5e+03", giving digits "15" and exponent 3. With a single digit there
  // is no point, and e is 1.
  const auto e = text.find('e');
  std::string digits(1, text[0]);
  if (e > 1) digits += text.substr(2, e - 2);
  auto exponent_text = text.substr(e + 1);
  const bool negative_exponent = exponent_text.front() == '-';
  // from_chars does not accept a plus sign, so the sign is taken off by hand and applied
  // afterwards.
  if (exponent_text.front() == '+' || negative_exponent) exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (negative_exponent) exponent = -exponent;

  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // position of the decimal point
  // Whole numbers: 1500 has k = 2 and n = 4, so two zeros are added.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: 12.5 has digits "125" and n = 2.
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // Small fractions: 0.00015 has digits "15" and n = -3, so three zeros follow the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    // All the rest takes an exponent without padding: 1e21 has n = 22 and gives "1e+21", and
    // 0.00000015 has n = -6 and gives "1.5e-7".
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

Result<std::string> canonical_json(const Json& value) {
  std::string out;
  if (auto written = write_value(out, value, 0); !written) return std::unexpected(written.error());
  return out;
}

}  // namespace devservices
