/*
 * Checks the release manifest from outside: its signature with the openssl program, its headers,
 * and its digests against the installers actually served. fetch_manifest gets the document, and
 * openssl_verifies rebuilds the signed bytes and hands them to openssl with the public key from
 * the state folder. The last test runs the binary a second time and compares its printed digests
 * with those of the running instance.
 */
#include <gtest/gtest.h>

#include "canonical_json.h"
#include "crypto.h"
#include "devservices_process.h"
#include "files.h"

namespace devservices::testing {
namespace {

struct FetchedManifest {
  Json document;
  std::string source_header;
  std::string exposed_headers;
};

FetchedManifest fetch_manifest(const DevServices& services) {
  // Sends an Origin as a browser page would, since one of the headers read below belongs to CORS.
  auto answer = services.api()->Get("/releases/manifest", {{"Origin", "hv://localhost"}});
  EXPECT_TRUE(answer);
  // A failed request gives a null document and empty headers, and the caller's own checks then
  // fail.
  if (!answer) return {};
  EXPECT_EQ(answer->status, 200);
  return {Json::parse(answer->body), answer->get_header_value("X-Software-Center-Manifest-Source"),
          answer->get_header_value("Access-Control-Expose-Headers")};
}

// Checks the signature the way an outsider would: OpenSSL over the canonical bytes.
bool openssl_verifies(const DevServices& services, const Json& manifest) {
  Json unsigned_manifest = manifest;
  // A signature cannot cover itself, so the member is taken out of a copy before the bytes are
  // rebuilt.
  unsigned_manifest.erase("signature");
  const auto signed_text = canonical_json(unsigned_manifest).value();
  // The manifest is ASCII with whole numbers, where sorted-key JSON is the canonical form;
  // this keeps the canonicalizer itself from being the only judge.
  EXPECT_EQ(signed_text, nlohmann::json::parse(signed_text).dump());

  const auto dir = make_temp_dir("devservices-manifest");
  EXPECT_TRUE(write_file(dir / "manifest.json", signed_text));
  EXPECT_TRUE(write_file(dir / "manifest.sig",
                         base64_decode(manifest["signature"]["value"].get<std::string>()).value()));
  // openssl reads the signature as raw bytes, which is why the Base64 value was decoded before it
  // was written.
  const auto result =
      run_command({"openssl", "dgst", "-sha256", "-verify",
                   (services.state_dir() / "manifest-public.pem").string(), "-signature",
                   (dir / "manifest.sig").string(), (dir / "manifest.json").string()});
  std::filesystem::remove_all(dir);
  // Both the exit status and the text must agree, so an openssl that could not start or could not
  // read its files counts as not verified.
  return result.exit_code == 0 && result.output.find("Verified OK") != std::string::npos;
}

TEST(ReleaseManifest, SignatureVerifiesWithOpensslOverTheCanonicalBytes) {
  const auto& services = DevServices::shared();
  const auto fetched = fetch_manifest(services);
  EXPECT_EQ(fetched.source_header, "remote");
  // Without this entry a browser hides the source header from the page's script, even though it is
  // sent.
  EXPECT_NE(fetched.exposed_headers.find("X-Software-Center-Manifest-Source"), std::string::npos);
  const Json& signature = fetched.document["signature"];
  EXPECT_EQ(signature["algorithm"], "RSASSA-PKCS1-v1_5-SHA256");
  EXPECT_EQ(signature["keyId"], "production");
  EXPECT_TRUE(openssl_verifies(services, fetched.document));
}

TEST(ReleaseManifest, SpoiledSignaturesFailTheSameCheck) {
  const auto& services = DevServices::shared();
  // Both modes still send a signature that can be decoded, so the refusal comes from the
  // verification itself.
  for (const char* mode : {"tampered", "foreign-key"}) {
    services.admin("/__admin/manifest", {{"signature", mode}});
    EXPECT_FALSE(openssl_verifies(services, fetch_manifest(services).document)) << mode;
  }
  // Here the member is absent, and openssl_verifies, which reads it, is not called.
  services.admin("/__admin/manifest", {{"signature", "none"}, {"source", "local"}});
  const auto unsigned_fetch = fetch_manifest(services);
  EXPECT_FALSE(unsigned_fetch.document.contains("signature"));
  EXPECT_EQ(unsigned_fetch.source_header, "local");
  // The instance is shared, so the switches must go back before other tests fetch the manifest.
  services.admin("/__admin/reset", Json::object());
}

TEST(ReleaseManifest, EachReleaseDigestMatchesTheInstallerServedAtItsUrl) {
  const auto& services = DevServices::shared();
  const Json manifest = fetch_manifest(services).document;
  // Fatal, because the next checks index both releases.
  ASSERT_EQ(manifest["releases"].size(), 2U);
  const std::string host = "https://127.0.0.1:" + std::to_string(services.https_port());
  // These two addresses are the ones the page's preview catalogue names.
  EXPECT_EQ(manifest["releases"][0]["url"], host + "/downloads/varnel/Varnel_v1.0.13_setup.exe");
  EXPECT_EQ(manifest["releases"][1]["url"], host + "/downloads/quillo/Quillo_v1.0.1_setup.exe");
  for (const auto& release : manifest["releases"]) {
    const std::string url = release["url"];
    auto answer = services.https()->Get(url.substr(host.size()).c_str());
    ASSERT_TRUE(answer) << url << ": " << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200) << url;
    // Digest and size are taken from the bytes received over HTTPS, so a manifest that has drifted
    // from the served files fails.
    EXPECT_EQ(sha256_hex(answer->body), release["sha256"]) << url;
    EXPECT_EQ(answer->body.size(), release["sizeBytes"].get<std::size_t>()) << url;
    // Windows executables begin with these two letters.
    EXPECT_EQ(answer->body.substr(0, 2), "MZ") << url;
  }
}

}  // namespace
}  // namespace devservices::testing

namespace devservices::testing {
namespace {

TEST(Installers, PrintDigestsGivesTheServedDigestsAndAFreshBuildTheSameBytes) {
  const auto& services = DevServices::shared();
  // A new state folder shares nothing with the running instance, so equal digests show that the
  // installer bytes do not depend on what that folder holds.
  const auto fresh = make_temp_dir("devservices-fresh");
  const auto printed =
      run_command({HALVANE_DEVSERVICES_BINARY, "--print-digests", "--state-dir", fresh.string()});
  // Removed before the assertion, which would leave the test on failure and the folder behind.
  std::filesystem::remove_all(fresh);
  ASSERT_EQ(printed.exit_code, 0) << printed.output;
  for (const auto& installer : services.summary()["installers"]) {
    // Digest, two spaces, path: the layout of sha256sum. The line break at the end keeps a longer
    // path from matching.
    const std::string line =
        installer["sha256"].get<std::string>() + "  " + installer["path"].get<std::string>() + "\n";
    EXPECT_NE(printed.output.find(line), std::string::npos) << line << printed.output;
  }
}

}  // namespace
}  // namespace devservices::testing
