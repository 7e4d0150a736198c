/*
 * Declares the OpenSSL helpers for hashing, signing, keys and text encodings. PKey owns its key,
 * while functions taking an EVP_PKEY* only borrow it. Data travels in strings and views that may
 * hold any byte, zero included.
 */
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "result.h"

namespace devservices {

struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

std::string base64_encode(std::string_view bytes);
// Skips blanks and line breaks, but needs full padding.
Result<std::string> base64_decode(std::string_view text);
std::string hex_encode(std::string_view bytes);

std::string random_bytes(std::size_t count);
// Hashes and HMAC return raw bytes, 32 for SHA-256 and 64 for BLAKE2b-512, unless the name says
// hex.
std::string sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string blake2b512(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);
bool equal_in_constant_time(std::string_view a, std::string_view b);

Result<PKey> generate_rsa_key(int bits);
Result<PKey> generate_ed25519_key();

// PKCS#8 for private keys, SubjectPublicKeyInfo for public ones.
Result<std::string> private_key_pem(EVP_PKEY* key);
Result<std::string> public_key_pem(EVP_PKEY* key);
Result<PKey> read_private_key_pem(std::string_view pem);

// RSASSA-PKCS1-v1_5 with SHA-256.
Result<std::string> sign_rsa_sha256(EVP_PKEY* key, std::string_view data);
Result<std::string> sign_ed25519(EVP_PKEY* key, std::string_view data);
Result<std::string> ed25519_public_bytes(EVP_PKEY* key);

}  // namespace devservices
