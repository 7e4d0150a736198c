/*
 * Checks an RSA PKCS#1 v1.5 signature over SHA-256 with the Windows libraries. CryptoAPI decodes
 * the DER key and hands it to CNG, which hashes the message and verifies the signature against
 * that digest. A failure at any step gives false.
 */
#include "crypto/rsa_verify.h"

#include <windows.h>
// bcrypt.h and wincrypt.h need the types windows.h brings.
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <memory>
#include <string>

namespace hub::crypto {
namespace {

// CryptDecodeObjectEx allocates with LocalAlloc under CRYPT_DECODE_ALLOC_FLAG, so its result has
// to go back through LocalFree.
struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
// A CNG key handle is a plain void pointer, which is why a unique_ptr to void can own it.
struct KeyDeleter {
  void operator()(BCRYPT_KEY_HANDLE key) const { ::BCryptDestroyKey(key); }
};
using Key = std::unique_ptr<void, KeyDeleter>;

Key import_rsa_key(std::string_view der) {
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(
          X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, reinterpret_cast<const BYTE*>(der.data()),
          static_cast<DWORD>(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
    return nullptr;
  }
  std::unique_ptr<CERT_PUBLIC_KEY_INFO, LocalFreeDeleter> owned(info);
  // Only the RSA algorithm identifier passes; an elliptic-curve key, for example, decodes well but
  // is refused here.
  if (info->Algorithm.pszObjId == nullptr ||
      std::strcmp(info->Algorithm.pszObjId, szOID_RSA_RSA) != 0) {
    return nullptr;
  }
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!::CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info, 0, nullptr, &key)) return nullptr;
  return Key(key);
}

bool sha256(std::string_view message, BYTE (&digest)[32]) {
  // Opened on the first call and kept for the life of the process. A failed open is kept as null
  // too, and then each call returns false.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    return BCRYPT_SUCCESS(
               ::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))
               ? handle
               : BCRYPT_ALG_HANDLE{nullptr};
  }();
  return provider != nullptr &&
         BCRYPT_SUCCESS(::BCryptHash(provider, nullptr, 0,
                                     reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                                     static_cast<ULONG>(message.size()), digest, sizeof digest));
}

}  // namespace

bool rsa_pkcs1_sha256_verify(std::string_view key, std::string_view signature,
                             std::string_view message) {
  // The lengths are narrowed to 32 bits further down. Without this test a message of 4294967301
  // bytes would be hashed as one of 5.
  if (key.size() > MAXDWORD || signature.size() > MAXDWORD || message.size() > MAXDWORD) {
    return false;
  }
  Key rsa = import_rsa_key(key);
  BYTE digest[32];
  if (!rsa || !sha256(message, digest)) return false;
  // PKCS#1 v1.5 padding names the hash algorithm inside the signed block, so CNG has to be told
  // which one to expect.
  BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
  std::string copy(signature);  // the call takes a writable buffer
  return BCRYPT_SUCCESS(::BCryptVerifySignature(rsa.get(), &padding, digest, sizeof digest,
                                                reinterpret_cast<PUCHAR>(copy.data()),
                                                static_cast<ULONG>(copy.size()), BCRYPT_PAD_PKCS1));
}

}  // namespace hub::crypto
