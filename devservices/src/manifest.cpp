/*
 * Builds the release manifest from the catalogue and the built installers, and words byte counts
 * for people. Listed releases become records, the document is put into canonical form and signed,
 * and the signature is then added as one more member, so it never covers itself. The manifest
 * switch can leave the signature out, change its key or key id, or alter a digest after signing.
 */
#include "manifest.h"

#include <cstdio>

#include "canonical_json.h"
#include "crypto.h"
#include "files.h"

namespace devservices {

std::string size_label(std::uint64_t bytes) {
  static constexpr const char* units[] = {"B", "KB", "MB", "GB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // GB is the last unit, so 5 * 1024^4 bytes stay "5120 GB".
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    const int decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, units[unit]);
  }
  return text;
}

namespace {

Json release_record(const Services& services, const ReleaseSpec& release, const BuiltFile& file) {
  return Json{{"productId", release.product_id},
              {"version", release.version},
              {"channel", release.channel},
              {"platform", release.platform},
              {"url", services.https_base() + file.url_path},
              {"sha256", file.sha256},
              {"sizeBytes", file.size},
              {"sizeLabel", size_label(file.size)},
              {"releaseDate", release.release_date},
              {"minOs", release.min_os},
              {"installerKind", release.installer_kind},
              {"notes", release.notes}};
}

}  // namespace

Result<Json> manifest_document(const Services& services, const ManifestSwitch& mode) {
  Json releases = Json::array();
  // The index counts unlisted releases too, because products has one entry per catalogue release;
  // filtering first would pair releases with the wrong installer.
  for (std::size_t i = 0; i < services.catalogue.releases.size(); ++i) {
    const auto& release = services.catalogue.releases[i];
    if (release.listed) {
      releases.push_back(release_record(services, release, services.installers.products[i]));
    }
  }
  Json manifest{{"schemaVersion", 1},
                {"generatedAt", iso_time_ms(services.started)},
                {"products", services.catalogue.products},
                {"releases", releases}};
  if (mode.signature == "none") return manifest;

  auto signed_text = canonical_json(manifest);
  if (!signed_text) return std::unexpected(signed_text.error());
  // The pointer is borrowed from the state. A manifest signed with the foreign key still names
  // "production" below, so only checking the signature reveals it.
  EVP_PKEY* key = mode.signature == "foreign-key" ? services.state.foreign_manifest_key.get()
                                                  : services.state.manifest_key.get();
  auto signature = sign_rsa_sha256(key, *signed_text);
  if (!signature) return std::unexpected(signature.error());
  manifest["signature"] =
      Json{{"algorithm", "RSASSA-PKCS1-v1_5-SHA256"},
           {"keyId", mode.signature == "wrong-key-id" ? "staging" : "production"},
           {"value", base64_encode(*signature)}};
  if (mode.signature == "tampered" && !manifest["releases"].empty()) {
    // As if someone swapped the installer and its digest after the maker signed.
    manifest["releases"][0]["sha256"] = sha256_hex("not the installer the maker signed");
  }
  return manifest;
}

}  // namespace devservices
