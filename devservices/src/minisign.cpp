/*
 * Creates, stores and uses Ed25519 keys in minisign's text formats. The PEM holds only the secret,
 * so the key number travels in the public key file and is read back from there on loading. Signing
 * puts the same number into the signature, along with a two-letter mark that tells a verifier
 * whether the data was hashed first.
 */
#include "minisign.h"

#include <cstdio>

namespace devservices {

namespace {

// minisign prints the key number as a little-endian 64-bit number in upper-case hex.
std::string key_id_text(std::string_view key_id) {
  std::string out;
  char digits[3];
  // Walks from the last byte to the first: bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    // Where char is signed, 0xA5 without the cast would widen to FFFFFFA5 and be cut to "FF".
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(*it));
    out += digits;
  }
  return out;
}

Result<std::string> second_line(std::string_view text) {
  const auto first_end = text.find('\n');
  if (first_end == std::string_view::npos) return fail("minisign file has no key line");
  auto rest = text.substr(first_end + 1);
  // Without a final newline this is npos, and substr then takes all that is left.
  const auto end = rest.find('\n');
  std::string line(rest.substr(0, end));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

Result<MinisignKey> generate_minisign_key() {
  auto secret = generate_ed25519_key();
  if (!secret) return std::unexpected(secret.error());
  return MinisignKey{std::move(*secret), random_bytes(8)};
}

Result<std::string> minisign_public_key_file(const MinisignKey& key) {
  auto public_bytes = ed25519_public_bytes(key.secret.get());
  if (!public_bytes) return std::unexpected(public_bytes.error());
  // Two mark bytes, eight of key number and 32 of public key make the 42 bytes that
  // load_minisign_key insists on.
  const std::string raw = "Ed" + key.key_id + *public_bytes;
  return "untrusted comment: minisign public key " + key_id_text(key.key_id) + "\n" +
         base64_encode(raw) + "\n";
}

Result<MinisignKey> load_minisign_key(std::string_view secret_pem, std::string_view public_file) {
  auto secret = read_private_key_pem(secret_pem);
  if (!secret) return std::unexpected(secret.error());
  auto line = second_line(public_file);
  if (!line) return std::unexpected(line.error());
  auto raw = base64_decode(*line);
  if (!raw) return std::unexpected(raw.error());
  if (raw->size() != 42 || raw->substr(0, 2) != "Ed") return fail("not a minisign public key");
  auto public_bytes = ed25519_public_bytes(secret->get());
  if (!public_bytes) return std::unexpected(public_bytes.error());
  // Deriving the public half from the secret catches two files that come from different keys,
  // before anything is signed with them.
  if (raw->substr(10) != *public_bytes) return fail("minisign public key does not match secret");
  return MinisignKey{std::move(*secret), raw->substr(2, 8)};
}

Result<std::string> minisign_sign(const MinisignKey& key, std::string_view data, SignatureForm form,
                                  std::string_view file_name, std::time_t timestamp) {
  const bool prehashed = form == SignatureForm::Prehashed;
  const std::string message = prehashed ? blake2b512(data) : std::string(data);
  auto signature = sign_ed25519(key.secret.get(), message);
  if (!signature) return std::unexpected(signature.error());

  std::string trusted = "timestamp:" + std::to_string(timestamp) +
                        "\tfile:" + std::string(file_name) + (prehashed ? "\thashed" : "");
  // The global signature binds the trusted comment to the file signature.
  auto global = sign_ed25519(key.secret.get(), *signature + trusted);
  if (!global) return std::unexpected(global.error());

  // Only the signature line varies its mark; the public key file says "Ed" for both forms.
  const std::string algorithm = prehashed ? "ED" : "Ed";
  return "untrusted comment: signature from minisign secret key\n" +
         base64_encode(algorithm + key.key_id + *signature) + "\ntrusted comment: " + trusted +
         "\n" + base64_encode(*global) + "\n";
}

}  // namespace devservices
