#include "products/resume.h"

#include <charconv>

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
    auto value = trim_unicode_whitespace(*etag);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      return std::string(value);
    }
  }
  if (auto modified = head.header("Last-Modified")) {
    auto value = trim_unicode_whitespace(*modified);
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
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
