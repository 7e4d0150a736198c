#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/fetcher.h"

namespace hub {

// The If-Range value that lets a broken transfer continue: the answer must offer byte ranges
// and name the body by a strong ETag (preferred) or a Last-Modified date. A weak ETag alone
// promises nothing about the bytes, so it gives none.
std::optional<std::string> resume_validator(const FetchHead& head);

struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;  // "*" gives none
};

// "bytes 100-199/1000" or "bytes 100-199/*"; nothing for any other form.
std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace hub
