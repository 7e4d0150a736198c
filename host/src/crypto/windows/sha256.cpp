#include "crypto/sha256.h"

#include <windows.h>
// bcrypt.h needs the types windows.h brings.
#include <bcrypt.h>

#include <algorithm>
#include <new>

namespace hub {
namespace {

// One provider for the whole process: opening it is the slow part, and it may be shared.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return handle;
  }();
  return provider;
}

// CNG, the system's own SHA-256 (it uses the processor's SHA instructions where present).
class CngSha256 final : public Sha256 {
 public:
  CngSha256() {
    if (sha256_provider() == nullptr ||
        !BCRYPT_SUCCESS(::BCryptCreateHash(sha256_provider(), &hash_, nullptr, 0, nullptr, 0, 0))) {
      throw std::bad_alloc();
    }
  }
  ~CngSha256() override { ::BCryptDestroyHash(hash_); }
  CngSha256(const CngSha256&) = delete;
  CngSha256& operator=(const CngSha256&) = delete;

  void update(std::string_view bytes) override {
    // BCryptHashData takes at most 4 GiB at a time.
    while (!bytes.empty()) {
      auto piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
      ::BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), piece, 0);
      bytes.remove_prefix(piece);
    }
  }

  std::string finish_hex() override {
    UCHAR digest[32];
    ::BCryptFinishHash(hash_, digest, sizeof digest, 0);
    constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (UCHAR byte : digest) {
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
    return out;
  }

 private:
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::unique_ptr<Sha256> make_sha256() {
  return std::make_unique<CngSha256>();
}

}  // namespace hub
