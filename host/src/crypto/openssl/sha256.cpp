/*
 * Computes SHA-256 piece by piece, with one OpenSSL digest context per object: the constructor
 * starts the digest, update feeds it and finish_hex ends it.
 */
#include "crypto/sha256.h"

#include <openssl/evp.h>

namespace hub {
namespace {

class OpenSslSha256 final : public Sha256 {
 public:
  OpenSslSha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
      throw std::bad_alloc();
    }
  }
  ~OpenSslSha256() override { EVP_MD_CTX_free(context_); }
  // A copy would free the same context a second time.
  OpenSslSha256(const OpenSslSha256&) = delete;
  OpenSslSha256& operator=(const OpenSslSha256&) = delete;

  void update(std::string_view bytes) override {
    EVP_DigestUpdate(context_, bytes.data(), bytes.size());
  }

  // Call it once, as the last step: a finished context takes no more data until it is initialised
  // again.
  std::string finish_hex() override {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest, &length);
    constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // SHA-256 fills 32 bytes of the buffer, which gives 64 characters; a byte 0xAF becomes "af".
    for (unsigned int i = 0; i < length; ++i) {
      out.push_back(kHex[digest[i] >> 4]);
      out.push_back(kHex[digest[i] & 0xF]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* context_;
};

}  // namespace

std::unique_ptr<Sha256> make_sha256() {
  return std::make_unique<OpenSslSha256>();
}

}  // namespace hub
