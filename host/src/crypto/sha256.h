#pragma once

#include <memory>

#include "core/sha256.h"

namespace hub {

// SHA-256 from the crypto library the build wires in: OpenSSL's EVP interface on Linux (it
// picks the processor's SHA instructions), CNG on Windows.
std::unique_ptr<Sha256> make_sha256();

}  // namespace hub
