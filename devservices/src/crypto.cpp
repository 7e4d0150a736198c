/*
 * Wraps OpenSSL for hashing, HMAC, signing, random bytes and keys, and adds base64 and hex text.
 * The plain hashes go through digest and both signing functions through digest_sign, so those two
 * hold the buffer handling. Key and signing failures come back as a Result whose text
 * openssl_error draws from OpenSSL's error queue. The unique_ptr aliases free OpenSSL objects on
 * early returns as well.
 */
#include "crypto.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <array>
#include <vector>

namespace devservices {

namespace {

// Takes the oldest queued error and clears the rest, so a later failure cannot report a leftover.
// With an empty queue the text is just `what`.
std::string openssl_error(std::string_view what) {
  const unsigned long code = ERR_get_error();
  std::array<char, 256> text{};
  if (code != 0) ERR_error_string_n(code, text.data(), text.size());
  ERR_clear_error();
  return std::string(what) + (code != 0 ? std::string(": ") + text.data() : std::string());
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Copies the text out, because the memory belongs to the BIO and goes when that is freed.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string digest(const EVP_MD* md, std::string_view data) {
  // Sized for the largest digest; `size` then gives the real length, 32 bytes for SHA-256 and 64
  // for BLAKE2b-512.
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// `md` is null for Ed25519, which does its own hashing. Ed25519 also needs the whole message in
// one call, hence EVP_DigestSign instead of update and final steps.
Result<std::string> digest_sign(EVP_PKEY* key, const EVP_MD* md, std::string_view data) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1) {
    return fail(openssl_error("cannot start signing"));
  }
  std::size_t size = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  // A null buffer asks for the largest possible size. The second call takes that as capacity and
  // sets the length really used, to which the string is then cut.
  if (EVP_DigestSign(ctx.get(), nullptr, &size, in, data.size()) != 1) {
    return fail(openssl_error("cannot size signature"));
  }
  std::string out(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size, in,
                     data.size()) != 1) {
    return fail(openssl_error("cannot sign"));
  }
  out.resize(size);
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus the zero byte EVP_EncodeBlock
  // adds: five bytes give 4 * 2 + 1 = 9, of which 8 are kept.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(size));
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  std::string clean;
  for (char c : text) {
    // Lets wrapped text through; EVP_DecodeBlock would fail on line breaks in the middle.
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean += c;
  }
  if (clean.size() % 4 != 0) return fail("base64 text has a bad length");
  std::string out(clean.size() / 4 * 3 + 1, '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(clean.data()),
                                   static_cast<int>(clean.size()));
  if (size < 0) return fail("base64 text does not decode");
  // EVP_DecodeBlock counts padding as decoded bytes: "TQ==" gives size 3, and taking off two
  // leaves the single byte "M".
  std::size_t padding = 0;
  while (padding < clean.size() && clean[clean.size() - 1 - padding] == '=') ++padding;
  out.resize(static_cast<std::size_t>(size) - padding);
  return out;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that bytes from 0x80 up still shift to an index within 0 to 15: 0xAF becomes
  // "af".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count));
  return out;
}

std::string sha256(std::string_view data) {
  return digest(EVP_sha256(), data);
}
std::string sha256_hex(std::string_view data) {
  return hex_encode(sha256(data));
}
std::string blake2b512(std::string_view data) {
  return digest(EVP_blake2b512(), data);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &size);
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// Lengths are compared first because CRYPTO_memcmp reads the same count from both sides. Its
// running time does not show where the bytes differ.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<PKey> generate_rsa_key(int bits) {
  PKey key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
  if (!key) return fail(openssl_error("cannot make an RSA key"));
  return key;
}

Result<PKey> generate_ed25519_key() {
  PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return fail(openssl_error("cannot make an Ed25519 key"));
  return key;
}

// No cipher or passphrase is passed, so the PEM holds the key unencrypted.
Result<std::string> private_key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail(openssl_error("cannot write private key"));
  }
  return bio_text(bio.get());
}

Result<std::string> public_key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
    return fail(openssl_error("cannot write public key"));
  }
  return bio_text(bio.get());
}

Result<PKey> read_private_key_pem(std::string_view pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return fail(openssl_error("cannot read private key"));
  return key;
}

Result<std::string> sign_rsa_sha256(EVP_PKEY* key, std::string_view data) {
  return digest_sign(key, EVP_sha256(), data);
}

Result<std::string> sign_ed25519(EVP_PKEY* key, std::string_view data) {
  return digest_sign(key, nullptr, data);
}

// Gives the bare 32 bytes, without the wrapper public_key_pem writes. An RSA key has no such raw
// form and fails here.
Result<std::string> ed25519_public_bytes(EVP_PKEY* key) {
  std::string out(32, '\0');
  std::size_t size = out.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &size) != 1 ||
      size != 32) {
    return fail(openssl_error("cannot read Ed25519 public key"));
  }
  return out;
}

}  // namespace devservices
