/*
 * Builds the bundle folders and signed manifests that bundle tests read, and lists what a folder
 * holds so that tests can compare it before and after a step. A BundledRelease is the single
 * source: the manifest, the index entry and the installer on disk all come from the same value, so
 * they agree unless a test changes one of them. Writing a bundle builds the manifest, signs it and
 * stores it beside the index and the installers. Signing needs the private key file named by
 * MANIFEST_SIGNING_KEY.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/canonical_json.h"
#include "core/json.h"
#include "download_fixture.h"
#include "scoped_env.h"

// Signed release manifests and bundle folders for the bundle tests. Manifests are signed with
// the stand-in services' manifest key, the key this local build trusts (hubctl included).
namespace hub::testing {

inline std::string base64(const std::string& bytes) {
  // EVP_EncodeBlock ends its output with a NUL, hence the extra byte: 256 bytes give 4 * 86 = 344
  // characters, and the buffer holds 345. The returned length leaves the NUL out, so the resize
  // drops it.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// RSASSA-PKCS1-v1_5 with SHA-256 over the canonical text, as the account service signs.
inline std::string signed_manifest_text(Json manifest) {
  // The signature can't cover itself, so an earlier one goes before the canonical text is made.
  // The manifest is taken by value, so the caller's copy stays as it was.
  manifest.erase("signature");
  auto canonical = canonical_json(manifest);
  EXPECT_TRUE(canonical);
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(MANIFEST_SIGNING_KEY, "r"), &std::fclose);
  EXPECT_TRUE(file) << "no manifest signing key at " << MANIFEST_SIGNING_KEY;
  // EXPECT records a failure but carries on, so this return keeps a null file or absent text from
  // being used below. The caller then gets an empty string.
  if (!file || !canonical) return {};
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t size = 0;
  const auto* text = reinterpret_cast<const unsigned char*>(canonical->data());
  // No padding is chosen here, so an RSA key gets OpenSSL's default, PKCS#1 v1.5, which the
  // algorithm name written below must match.
  EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
  // With a null buffer this call only reports the largest size the signature can take; the second
  // call signs and sets the true size.
  EXPECT_EQ(EVP_DigestSign(context.get(), nullptr, &size, text, canonical->size()), 1);
  std::string signature(size, '\0');
  EXPECT_EQ(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                           text, canonical->size()),
            1);
  signature.resize(size);
  manifest["signature"] = {{"algorithm", "RSASSA-PKCS1-v1_5-SHA256"},
                           {"keyId", "production"},
                           {"value", base64(signature)}};
  return manifest.dump(2);
}

// Tests fill this with designated initializers, which must follow the order of the fields here.
struct BundledRelease {
  std::string product_id;
  std::string version;
  std::string platform = "windows-x64";
  std::string file;   // the installer's name in installers/
  std::string bytes;  // what the manifest's digest and size describe
  std::string url = "https://downloads.example/files/installer.exe";
  std::string kind = "exe";  // the manifest's installerKind
};

inline Json manifest_of(const std::vector<BundledRelease>& releases) {
  // The product list is fixed, so a release with another product_id would have no product entry.
  Json manifest = {{"schemaVersion", 1},
                   {"generatedAt", "2026-05-22T09:45:45.906Z"},
                   {"products",
                    {{{"id", "varnel"}, {"name", "Varnel"}},
                     {{"id", "quillo"}, {"name", "Quillo"}},
                     {{"id", "brevik"}, {"name", "Brevik"}}}},
                   {"releases", Json::array()}};
  for (const auto& release : releases) {
    manifest["releases"].push_back({{"productId", release.product_id},
                                    {"version", release.version},
                                    {"channel", "stable"},
                                    {"platform", release.platform},
                                    {"url", release.url},
                                    {"sha256", hex_sha256(release.bytes)},
                                    {"sizeBytes", release.bytes.size()},
                                    {"installerKind", release.kind}});
  }
  return manifest;
}

// These four identifying values must equal those manifest_of writes for the same release,
// including the fixed channel.
inline Json index_entry(const BundledRelease& release) {
  return {{"productId", release.product_id},
          {"version", release.version},
          {"channel", "stable"},
          {"platform", release.platform},
          {"file", "installers/" + release.file}};
}

// A bundle as an export would leave it: the index, the signed manifest, each installer.
inline void write_bundle(const std::filesystem::path& folder,
                         const std::vector<BundledRelease>& releases) {
  // The fixed creation time lets a test tell whether an export has rewritten the index.
  Json index = {{"format", 1}, {"created", "2026-05-22T10:00:00Z"}, {"releases", Json::array()}};
  for (const auto& release : releases) {
    index["releases"].push_back(index_entry(release));
    write_file(folder / "installers" / release.file, release.bytes);
  }
  write_file(folder / "halvane-bundle.json", index.dump(2));
  write_file(folder / "release-manifest.json", signed_manifest_text(manifest_of(releases)));
}

// Every entry under `folder`, as paths relative to it, sorted.
inline std::vector<std::string> tree(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // A missing folder or a failed step ends the loop without throwing, so a folder that doesn't
  // exist gives an empty list.
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(std::filesystem::relative(it->path(), folder).string());
  }
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// The two installers differ in length, 23 and 39 bytes, so their manifest sizes differ as well as
// their digests.
inline const BundledRelease kVarnel{.product_id = "varnel",
                                    .version = "1.0.13",
                                    .file = "Varnel_v1.0.13_setup.exe",
                                    .bytes = "varnel installer 1.0.13",
                                    .url = "https://downloads.example/v/Varnel_v1.0.13_setup.exe"};
inline const BundledRelease kQuillo{.product_id = "quillo",
                                    .version = "2.1.0",
                                    .file = "Quillo_2.1.0.exe",
                                    .bytes = "quillo installer 2.1.0, a little longer",
                                    .url = "https://downloads.example/q/Quillo_2.1.0.exe"};

}  // namespace hub::testing
