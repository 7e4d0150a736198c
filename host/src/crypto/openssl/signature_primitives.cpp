/*
 * Checks Ed25519 signatures and computes BLAKE2b-512 digests with OpenSSL's one-shot calls, which
 * take the whole input at once.
 */
#include "crypto/signature_primitives.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace hub::crypto {

bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  // OpenSSL returns null for a raw key that is not 32 bytes long, so the length needs no test of
  // its own; the null ends the chain below.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  // Ed25519 is one-shot in OpenSSL 3.0 (no digest, no streaming); the data is in memory anyway.
  bool ok =
      pkey && context &&
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  // Clears what a failed check left in the thread's error queue, so that later OpenSSL calls do
  // not find it.
  ERR_clear_error();
  return ok;
}

std::optional<std::string> blake2b512(std::string_view data) {
  // Sized for the largest digest OpenSSL has, then cut to the size it reports, 64 bytes here.
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
                 EVP_blake2b512(), nullptr) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  digest.resize(size);
  return digest;
}

}  // namespace hub::crypto
