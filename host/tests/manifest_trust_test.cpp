// The release-manifest check against the table the page's check reads too: both must give
// each manifest the same verdict. On Windows the same table runs through CNG.
#include "crypto/manifest_trust.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "bundle/bundle_manifest.h"
#include "core/canonical_json.h"

namespace hub {
namespace {

Json verdict_table() {
  // Read as binary so that the text reaches the parser byte for byte.
  std::ifstream file(std::string(SOURCE_ROOT) + "/tests/fixtures/manifest-verdicts.json",
                     std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return Json::parse(text.str());
}

TEST(ManifestTrust, GivesEachManifestOfTheSharedTableItsVerdict) {
  auto table = verdict_table();
  const std::vector<ManifestKey> trusted = {
      {table["keyId"].get<std::string>(), table["publicKeyPem"].get<std::string>()}};
  // Guards against a table that was emptied or cut short, which would let the loop pass without
  // checking much.
  ASSERT_GE(table["cases"].size(), 20u);
  for (const auto& row : table["cases"]) {
    const auto name = row["name"].get<std::string>();
    // Some rows ask for the verdict when no key is trusted at all. The span only points into
    // trusted, which outlives the loop.
    const auto keys = row["keys"] == "none" ? std::span<const ManifestKey>() : trusted;
    auto result = verify_release_manifest(row["text"].get<std::string>(), keys);
    // Turns success into a word too, so one comparison covers both the outcome and the exact error
    // text.
    const auto verdict = result ? std::string("ok") : result.error().message();
    EXPECT_EQ(verdict, row["verdict"].get<std::string>()) << name;
  }
}

// Where a row names the sizes, the bundle code reads each release's size as the page does, or
// skips the release as the page does.
TEST(ManifestTrust, ReadsEachReleaseSizeOfTheSharedTableAsThePageDoes) {
  auto table = verdict_table();
  int rows = 0;
  for (const auto& row : table["cases"]) {
    if (!row.contains("sizes")) continue;
    ++rows;
    const auto name = row["name"].get<std::string>();
    const auto manifest = Json::parse(row["text"].get<std::string>());
    const auto& releases = manifest["releases"];
    ASSERT_EQ(releases.size(), row["sizes"].size()) << name;
    for (std::size_t at = 0; at < releases.size(); ++at) {
      const auto& entry = releases[at];
      const bundle::ReleaseKey key{.product_id = entry["productId"].get<std::string>(),
                                   .version = entry["version"].get<std::string>(),
                                   .channel = entry["channel"].get<std::string>(),
                                   .platform = entry["platform"].get<std::string>()};
      auto found = bundle::find_release(manifest, key);
      const Json read = found ? Json(found->size_bytes) : Json(nullptr);
      EXPECT_EQ(read, row["sizes"][at]) << name << ", release " << at;
    }
  }
  EXPECT_GE(rows, 8);
}

// Deep nesting is counted on the text: a signed-looking manifest of a few hundred kB of "["
// would otherwise be copied, member by member, on a worker's stack.
TEST(ManifestTrust, RefusesDeepNestingBeforeBuildingAnything) {
  auto table = verdict_table();
  const std::vector<ManifestKey> trusted = {
      {table["keyId"].get<std::string>(), table["publicKeyPem"].get<std::string>()}};
  const std::string signature =
      R"("signature":{"algorithm":"RSASSA-PKCS1-v1_5-SHA256","keyId":"production","value":"AA=="})";
  for (std::size_t depth : {65u, 400'000u}) {
    auto text =
        "{" + signature + R"(,"deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    auto result = verify_release_manifest(text, trusted);
    ASSERT_FALSE(result) << depth;
    EXPECT_EQ(result.error().message(), kSignatureVerificationFailed) << depth;
  }
}

TEST(ManifestTrust, CountsNestingOutsideTextsOnly) {
  struct Case {
    std::string text;
    bool deeper;
  };
  const Case cases[] = {
      {std::string(64, '[') + std::string(64, ']'), false},
      {std::string(65, '[') + std::string(65, ']'), true},
      {"{\"a\":" + std::string(64, '{') + "}", true},
      {"[\"" + std::string(100, '[') + "\"]", false},
      {"[\"\\\"" + std::string(100, '[') + "\"]", false},  // an escaped quote ends nothing
      {"[\"\\\\\"" + std::string(100, '[') + "]", true},   // an escaped backslash does
      {std::string(70, ']') + std::string(64, '['), false},
  };
  for (const auto& c : cases) EXPECT_EQ(nested_deeper_than(c.text, 64), c.deeper) << c.text;
}

// The signed text is the manifest without its signature, written without copying it.
TEST(ManifestTrust, CanonicalTextLeavesOutOnlyTheOutermostMember) {
  Json manifest = {{"b", 1}, {"signature", {{"value", "x"}}}, {"a", {{"signature", 2}}}};
  auto without = canonical_json_without(manifest, "signature");
  ASSERT_TRUE(without);
  EXPECT_EQ(*without, R"({"a":{"signature":2},"b":1})");
  Json copy = manifest;
  copy.erase("signature");
  EXPECT_EQ(*without, *canonical_json(copy));
}

TEST(ManifestTrust, AKeyThatIsNoRsaKeyTrustsNothing) {
  auto table = verdict_table();
  const auto& valid = table["cases"][0];
  // The manifest must be a good one, or the refusals below would say nothing about the keys.
  ASSERT_EQ(valid["verdict"], "ok");
  // An EC P-256 key under the trusted name, and a PEM that is no key at all.
  const std::vector<ManifestKey> ec = {
      {"production",
       "-----BEGIN PUBLIC KEY-----\n"
       "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEM4KV82Hmdyyj+VTRpJIrj/vHxPiK\n"
       "XHvx9Jub4E9N3P2ov8ysU/tOVy/HUsXR/pI+8wRVR7FVtV0wePm43wefsA==\n"
       "-----END PUBLIC KEY-----\n"}};
  const std::vector<ManifestKey> garbage = {{"production", "not a key"}};
  for (const auto& keys : {ec, garbage}) {
    auto result = verify_release_manifest(valid["text"].get<std::string>(), keys);
    ASSERT_FALSE(result);
    // An unusable key gives the same message as a wrong signature, not an error of its own.
    EXPECT_EQ(result.error().message(), kSignatureVerificationFailed);
  }
}

TEST(ManifestTrust, CanonicalNumbersAreWrittenAsEcmaScriptWritesThem) {
  // The rows sit at the edges of the format: 1e20 is written out in full but 1e21 takes an
  // exponent, 0.000001 stays decimal but 1e-7 does not, and minus zero loses its sign.
  const std::vector<std::pair<double, std::string>> numbers = {
      {1, "1"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {5e-324, "5e-324"},
      {-1.5, "-1.5"},
      {123e-20, "1.23e-18"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}};
  for (const auto& [value, text] : numbers) EXPECT_EQ(canonical_number(value).value(), text);
  // JSON has no way to write infinity, so it is refused.
  EXPECT_FALSE(canonical_number(std::numeric_limits<double>::infinity()));
  Json deep = Json::array();
  // Wraps the empty array a hundred times, giving 101 levels, which is past the depth that
  // canonical_json accepts.
  for (int level = 0; level < 100; ++level) deep = Json::array({deep});
  EXPECT_FALSE(canonical_json(deep));
}

}  // namespace
}  // namespace hub
