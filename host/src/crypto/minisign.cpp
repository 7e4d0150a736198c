/*
 * Verifies a minisign signature over data held in memory. read_public_key and read_signature undo
 * two layers of Base64, the one around the whole file and the one on its key and signature lines,
 * and check the layout. verify_minisign then compares algorithm and key id and makes two Ed25519
 * checks with the same key: one over the data or its digest, one over the signature joined with
 * the trusted comment. The first step that fails decides the error text.
 */
#include "crypto/minisign.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/strings.h"
#include "crypto/signature_primitives.h"

namespace hub::crypto {
namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;
// The leading 2 bytes are the algorithm tag.
constexpr std::size_t kPublicKeySize = 2 + kKeyIdSize + kKeySize;            // 42
constexpr std::size_t kSignatureLineSize = 2 + kKeyIdSize + kSignatureSize;  // 74
constexpr std::string_view kUntrusted = "untrusted comment:";
// Ends in a space, unlike the one above, because the text after this prefix is itself signed and
// must start at the right byte.
constexpr std::string_view kTrusted = "trusted comment: ";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict padded Base64: no blanks, no missing or stray padding.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Padding counts as zero bits to fill the last group, and the bytes it adds are cut off at the
    // end: "TQ==" decodes to 77, 0, 0 and shrinks to the single byte 77. A `=` anywhere else has
    // no value and is refused.
    int value = i < text.size() - padding ? base64_value(text[i]) : 0;
    if (value < 0) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8 & 0xFF));
      out.push_back(static_cast<char>(bits & 0xFF));
      bits = 0;
    }
  }
  out.resize(out.size() - padding);
  return out;
}

// The lines are views into `text`, which must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Walks the bytes from last to first, so an id of 01 02 03 04 05 06 07 08 reads
// "0807060504030201".
std::string key_id_text(std::string_view id) {
  // minisign prints the id as a little-endian number in upper-case hex.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    auto byte = static_cast<unsigned char>(*it);
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// Raw bytes cut from the decoded key line: 8 of id, 32 of key.
struct PublicKey {
  std::string key_id;
  std::string key;
};

ErrorOr<PublicKey> read_public_key(std::string_view base64) {
  auto file = decode_base64(base64);
  if (!file) return fail("the update public key is not valid Base64");
  auto lines = lines_of(*file);
  std::optional<std::string> raw;
  if (lines.size() >= 2 && lines[0].starts_with(kUntrusted)) raw = decode_base64(lines[1]);
  // Only empty lines may follow the key line. Anything else clears `raw`, so the check below
  // covers this case as well.
  for (std::size_t i = 2; raw && i < lines.size(); ++i) {
    if (!lines[i].empty()) raw.reset();
  }
  if (!raw || raw->size() != kPublicKeySize || !raw->starts_with("Ed")) {
    return fail("the update public key is not a minisign public key");
  }
  return PublicKey{raw->substr(2, kKeyIdSize), raw->substr(2 + kKeyIdSize)};
}

// The first three fields come from the second line of the file, the trusted comment from the third
// and the global signature from the fourth.
struct Signature {
  std::string algorithm;
  std::string key_id;
  std::string signature;
  std::string trusted_comment;
  std::string global_signature;
};

ErrorOr<Signature> read_signature(std::string_view base64) {
  auto file = decode_base64(base64);
  if (!file) return fail("the update signature is not valid Base64");
  auto lines = lines_of(*file);
  auto malformed = [] { return fail("the update signature is not a minisign signature file"); };
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return malformed();
  }
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!lines[i].empty()) return malformed();
  }
  auto line = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // With the sizes fixed here, the cuts below give exactly 2, 8 and 64 bytes.
  if (!line || line->size() != kSignatureLineSize || !global || global->size() != kSignatureSize) {
    return malformed();
  }
  // The comment is kept without its prefix, as the global signature covers only the text after it.
  return Signature{line->substr(0, 2), line->substr(2, kKeyIdSize), line->substr(2 + kKeyIdSize),
                   std::string(lines[2].substr(kTrusted.size())), *global};
}

}  // namespace

ErrorOr<void> verify_minisign(std::string_view pubkey_base64, std::string_view signature_base64,
                              std::string_view data) {
  auto key = TRY(read_public_key(pubkey_base64));
  auto signature = TRY(read_signature(signature_base64));
  // The two tags differ only in case, yet select different input for the first check.
  if (signature.algorithm != "ED" && signature.algorithm != "Ed") {
    return fail("the update signature uses an unsupported algorithm");
  }
  // Compared before any signature is computed, so that a wrong key is reported with both ids and
  // not as a mismatch of the package.
  if (signature.key_id != key.key_id) {
    return fail(concat("the update signature was made with another key (key id ",
                       key_id_text(signature.key_id), ", expected ", key_id_text(key.key_id), ")"));
  }
  // Declared outside the branch because the view passed to ed25519_verify points into it.
  std::optional<std::string> digest;
  if (signature.algorithm == "ED") {
    digest = blake2b512(data);
    if (!digest)
      return fail("the update signature could not be checked: BLAKE2b-512 is unavailable");
  }
  if (!ed25519_verify(key.key, signature.signature, digest ? std::string_view(*digest) : data)) {
    return fail("the update signature does not match the package");
  }
  // The signed text is the 64 signature bytes followed directly by the comment, which ties the
  // comment to this one signature.
  if (!ed25519_verify(key.key, signature.global_signature,
                      signature.signature + signature.trusted_comment)) {
    return fail("the trusted comment of the update signature does not verify");
  }
  return {};
}

}  // namespace hub::crypto
