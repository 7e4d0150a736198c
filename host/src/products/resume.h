#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/fetcher.h"

namespace hub {

// The If-Range value that lets a broken transfer continue: the answer must offer byte ranges
// and name the body by a strong ETag, or, when it sends no ETag at all, by a Last-Modified
// date at least a second before its Date. A weak ETag gives none, not even by date.
std::optional<std::string> resume_validator(const FetchHead& head);

// "\"…\"" without a "W/" before it.
bool is_strong_etag(std::string_view value);

struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;  // "*" gives none
};

// "bytes 100-199/1000" or "bytes 100-199/*"; nothing for any other form.
std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace hub
