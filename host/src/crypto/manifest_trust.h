#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

// The release manifest names each installer's SHA-256, so the host trusts one only when the
// release key signed it: RSASSA-PKCS1-v1_5 with SHA-256 over the canonical text (RFC 8785) of
// the manifest without its top-level `signature`. The page applies the same rules.
namespace hub {

struct ManifestKey {
  std::string key_id;
  std::string pem;  // SubjectPublicKeyInfo
};

inline constexpr std::string_view kManifestSignatureAlgorithm = "RSASSA-PKCS1-v1_5-SHA256";
inline constexpr std::string_view kSignatureRequired = "release manifest signature is required";
inline constexpr std::string_view kVerificationKeyRequired =
    "release manifest public verification key is required";
inline constexpr std::string_view kSignatureVerificationFailed =
    "release manifest signature verification failed";

// Starts the refusal of a manifest that lists a release (productId, version, channel,
// platform) more than once: "... varnel 1.0.13 (stable, windows-x64) more than once".
inline constexpr std::string_view kRepeatedReleasePrefix = "release manifest lists ";

// The parsed manifest when `text` is a JSON object signed by one of `keys` that lists each
// release once; otherwise one of the three texts above or the repeated-release one (text that
// is no JSON object fails verification).
ErrorOr<Json> verify_release_manifest(std::string_view text, std::span<const ManifestKey> keys);

// The keys this build trusts: baked into release builds, the setting in local ones.
std::vector<ManifestKey> trusted_manifest_keys();

}  // namespace hub
