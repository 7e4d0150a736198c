#pragma once

#include <string_view>

// RSA signatures checked with the system's library: OpenSSL on Linux, CNG on Windows.
namespace hub::crypto {

// True only when `key` is the DER of an RSA SubjectPublicKeyInfo and `signature` is its valid
// RSASSA-PKCS1-v1_5 signature of SHA-256(`message`).
bool rsa_pkcs1_sha256_verify(std::string_view key, std::string_view signature,
                             std::string_view message);

}  // namespace hub::crypto
