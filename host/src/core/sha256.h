#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace hub {

// Incremental SHA-256 (FIPS 180-4), provided by a crypto adapter.
class Sha256 {
 public:
  virtual ~Sha256() = default;
  virtual void update(std::string_view bytes) = 0;
  // The digest of everything given, as 64 lower-case hexadecimal digits.
  virtual std::string finish_hex() = 0;
};

using Sha256Factory = std::function<std::unique_ptr<Sha256>()>;

}  // namespace hub
