#pragma once

#include <memory>

#include "core/sha256.h"

namespace hub {

// SHA-256 through OpenSSL's EVP interface (it picks the processor's SHA instructions).
std::unique_ptr<Sha256> make_sha256();

}  // namespace hub
