/*
 * Turns manifest text into a parsed tree that the caller gets only after its signature and release
 * list have passed. The text is parsed under the depth limit, the signature object picks a key by
 * id, and the key's PEM and the signature value go through the same Base64 decoder before the RSA
 * check over the canonical text. Repeated releases are looked for last, once the signature holds.
 */
#include "crypto/manifest_trust.h"

#include <array>
#include <optional>
#include <set>

#include "core/canonical_json.h"
#include "crypto/rsa_verify.h"

namespace hub {
namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// As the page reads it: standard alphabet, blanks ignored, up to two `=` that may be left out.
std::optional<std::string> decode_base64(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (!is_blank(c)) compact += c;
  }
  std::size_t padding = 0;
  while (padding < compact.size() && compact[compact.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) return std::nullopt;
  compact.resize(compact.size() - padding);
  // A single character left over holds 6 bits, too few for a byte, so no valid text has that
  // length.
  if (compact.size() % 4 == 1) return std::nullopt;
  std::string out;
  // `held` counts the low bits of `bits` not yet written. For `TWFu`, `T` (19) and `W` (22) give
  // 12 bits; the top 8 are 0x4D, `M`, and 4 stay for the next round. Older bits shift out of the
  // top unused.
  unsigned bits = 0;
  int held = 0;
  for (char c : compact) {
    const int value = base64_value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return out;
}

// Works on its own copy, since the markers are cut out; the line breaks left behind are blanks to
// the decoder.
std::optional<std::string> der_of_pem(std::string pem) {
  for (std::string_view marker : {"-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----"}) {
    for (auto at = pem.find(marker); at != std::string::npos; at = pem.find(marker)) {
      pem.erase(at, marker.size());
    }
  }
  return decode_base64(pem);
}

// The pointer reaches into `object` and holds only while that is alive and unchanged; null stands
// for missing and for non-text alike.
const std::string* text_member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool signature_holds(const Json& manifest, const Json& signature,
                     std::span<const ManifestKey> keys) {
  if (!signature.is_object()) return false;
  const auto* algorithm = text_member(signature, "algorithm");
  const auto* key_id = text_member(signature, "keyId");
  const auto* value = text_member(signature, "value");
  if (!algorithm || !key_id || !value || *algorithm != kManifestSignatureAlgorithm) return false;
  // The first key with the wanted id decides: a later one with the same id is never tried.
  const ManifestKey* key = nullptr;
  for (const auto& candidate : keys) {
    if (candidate.key_id == *key_id) {
      key = &candidate;
      break;
    }
  }
  if (!key) return false;
  auto der = der_of_pem(key->pem);
  auto bytes = decode_base64(*value);
  auto signed_text = canonical_json_without(manifest, "signature");
  return der && bytes && signed_text && crypto::rsa_pkcs1_sha256_verify(*der, *bytes, *signed_text);
}

// As the page refuses it: the first release whose productId, version, channel and platform an
// earlier one has, among entries that carry all four as text.
std::optional<std::string> repeated_release(const Json& manifest) {
  auto releases = manifest.find("releases");
  if (releases == manifest.end() || !releases->is_array()) return std::nullopt;
  std::set<std::array<std::string, 4>> seen;
  for (const auto& entry : *releases) {
    if (!entry.is_object()) continue;
    const auto* product_id = text_member(entry, "productId");
    const auto* version = text_member(entry, "version");
    const auto* channel = text_member(entry, "channel");
    const auto* platform = text_member(entry, "platform");
    if (!product_id || !version || !channel || !platform) continue;
    // `insert` reports false in `second` when an equal set of four is already there.
    if (!seen.insert({*product_id, *version, *channel, *platform}).second) {
      return std::string(kRepeatedReleasePrefix) + *product_id + " " + *version + " (" + *channel +
             ", " + *platform + ") more than once";
    }
  }
  return std::nullopt;
}

}  // namespace

ErrorOr<Json> verify_release_manifest(std::string_view text, std::span<const ManifestKey> keys) {
  // Refused before any tree is built: a deep one would spend the worker's stack.
  Json manifest = parse_outside_json(text);
  if (manifest.is_discarded()) return fail(std::string(kSignatureVerificationFailed));
  auto signature = manifest.is_object() ? manifest.find("signature") : manifest.end();
  // A null `signature` counts as none at all.
  if (signature == manifest.end() || signature->is_null()) {
    return fail(std::string(kSignatureRequired));
  }
  // Tested after the signature's presence, so an unsigned manifest is reported as such even when
  // no keys are given.
  if (keys.empty()) return fail(std::string(kVerificationKeyRequired));
  if (!signature_holds(manifest, *signature, keys)) {
    return fail(std::string(kSignatureVerificationFailed));
  }
  // Signed or not, a repeat leaves open which digest and size count.
  if (auto repeated = repeated_release(manifest)) return fail(std::move(*repeated));
  return manifest;
}

}  // namespace hub
