/*
 * Checks an RSA PKCS#1 v1.5 signature over SHA-256 with OpenSSL. The key is parsed from DER, then
 * one chain of conditions checks the key, sets up the digest and verifies. The chain stops at the
 * first failure, so later calls never see a null key or context.
 */
#include "crypto/rsa_verify.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace hub::crypto {

bool rsa_pkcs1_sha256_verify(std::string_view key, std::string_view signature,
                             std::string_view message) {
  // d2i_PUBKEY moves this pointer past the bytes it parsed; the check for trailing bytes compares
  // it with the end of `key`.
  const auto* der = reinterpret_cast<const unsigned char*>(key.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      d2i_PUBKEY(nullptr, &der, static_cast<long>(key.size())), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  EVP_PKEY_CTX* key_context = nullptr;  // owned by `context`
  // Trailing bytes after the key, or a key of another kind, are not a key this check trusts.
  bool ok =
      pkey && der == reinterpret_cast<const unsigned char*>(key.data()) + key.size() &&
      EVP_PKEY_get_base_id(pkey.get()) == EVP_PKEY_RSA && context &&
      EVP_DigestVerifyInit(context.get(), &key_context, EVP_sha256(), nullptr, pkey.get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  // Failed calls leave entries in the thread's error queue, where later OpenSSL code could take
  // them for its own.
  ERR_clear_error();
  return ok;
}

}  // namespace hub::crypto
