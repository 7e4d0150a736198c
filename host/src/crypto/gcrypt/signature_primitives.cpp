/*
 * Checks Ed25519 signatures and computes BLAKE2b-512 digests with libgcrypt. Both entry points run
 * the library's one-time setup before their first libgcrypt call. The verifier then packs key,
 * signature and message into S-expressions, and a failure at any step ends in false.
 */
#include "crypto/signature_primitives.h"

#include <gcrypt.h>

#include <memory>
#include <mutex>

namespace hub::crypto {
namespace {

struct SexpDeleter {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpDeleter>;

// Only public keys and digests pass through here, so no secure memory is needed.
void initialise_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// Each `%b` in a format takes an int length and then a pointer, so arguments come in such pairs. A
// failed build gives an empty Sexp, which the caller has to test.
Sexp build(const char* format, auto... arguments) {
  gcry_sexp_t sexp = nullptr;
  if (gcry_sexp_build(&sexp, nullptr, format, arguments...) != 0) return nullptr;
  return Sexp(sexp);
}

int size_of(std::string_view bytes) {
  return static_cast<int>(bytes.size());
}

}  // namespace

bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  if (key.size() != 32 || signature.size() != 64) return false;
  initialise_once();
  auto public_key =
      build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", size_of(key), key.data());
  // The 64 bytes are two halves: R is bytes 0 to 31, S is bytes 32 to 63.
  auto signature_value =
      build("(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32, signature.data() + 32);
  auto data =
      build("(data (flags eddsa) (hash-algo sha512) (value %b))", size_of(message), message.data());
  return public_key && signature_value && data &&
         gcry_pk_verify(signature_value.get(), data.get(), public_key.get()) == 0;
}

std::optional<std::string> blake2b512(std::string_view data) {
  initialise_once();
  std::string digest(gcry_md_get_algo_dlen(GCRY_MD_BLAKE2B_512), '\0');
  // libgcrypt reports length 0 for an algorithm it does not offer, which ends here as no digest.
  if (digest.size() != 64) return std::nullopt;
  gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), data.data(), data.size());
  return digest;
}

}  // namespace hub::crypto
