#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace hub::update {

// A semantic version. Ordered by major, minor, patch, then pre-release (a release ranks above
// its pre-releases), then build metadata (none ranks below any).
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

ErrorOr<SemVer> parse_semver(std::string_view text);

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace hub::update
