#include "products/resume.h"

#include <charconv>

#include "core/http_date.h"
#include "core/text.h"

namespace hub {
namespace {

std::optional<std::uint64_t> whole(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> resume_validator(const FetchHead& head) {
  auto ranges = head.header("Accept-Ranges");
  if (!ranges || !equals_ascii_ci(trim_unicode_whitespace(*ranges), "bytes")) return std::nullopt;
  if (auto etag = head.header("ETag")) {
    // Where there is an entity tag it alone may name the body: a weak one promises nothing
    // about the bytes, and a date must not stand in beside it.
    auto value = trim_unicode_whitespace(*etag);
    if (!is_strong_etag(value)) return std::nullopt;
    return std::string(value);
  }
  // A date names the bytes only when it lies a second or more before the answer's own Date:
  // within the same second the file may have changed again.
  auto modified_text = head.header("Last-Modified");
  auto date_text = head.header("Date");
  if (!modified_text || !date_text) return std::nullopt;
  auto modified = parse_http_date(trim_unicode_whitespace(*modified_text));
  auto date = parse_http_date(trim_unicode_whitespace(*date_text));
  if (!modified || !date || *date - *modified < std::chrono::seconds(1)) return std::nullopt;
  return std::string(trim_unicode_whitespace(*modified_text));
}

bool is_strong_etag(std::string_view value) {
  return value.size() >= 2 && value.front() == '"' && value.back() == '"' &&
         value.substr(1, value.size() - 2).find('"') == std::string_view::npos;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  value = trim_unicode_whitespace(value);
  if (value.size() < 6 || !equals_ascii_ci(value.substr(0, 6), "bytes ")) return std::nullopt;
  value.remove_prefix(6);
  auto dash = value.find('-');
  auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
    return std::nullopt;
  }
  auto first = whole(value.substr(0, dash));
  auto last = whole(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{.first = *first, .last = *last};
  auto total = value.substr(slash + 1);
  if (total != "*") {
    range.total = whole(total);
    if (!range.total || *range.total <= *last) return std::nullopt;
  }
  return range;
}

}  // namespace hub
