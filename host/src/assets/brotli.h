#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/error.h"

namespace hub {

// Decompresses one embedded file; a stream that ends early or carries trailing bytes is
// refused rather than served half.
ErrorOr<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace hub
