#pragma once

#include <optional>
#include <string>
#include <string_view>

// The primitives a minisign check needs, from the crypto library the build wires in
// (crypto/openssl on Linux, crypto/gcrypt on Windows).
namespace hub::crypto {

// True only when `signature` is a valid Ed25519 signature of `message` under the 32-byte
// public key `key`.
bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message);

// The 64-byte BLAKE2b-512 digest; nothing when the library cannot compute it.
std::optional<std::string> blake2b512(std::string_view data);

}  // namespace hub::crypto
