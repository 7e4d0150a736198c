/*
 * Checks the step between JSON and the program's records in both directions. Decoding tests start
 * from a valid document, damage one member and compare the exact error text, which includes the
 * path to that member. Encoding tests compare whole strings, so member order and written nulls are
 * part of what is fixed here.
 */
#include "records/records.h"

#include <gtest/gtest.h>

namespace hub {
namespace {

// Built anew on each call, so a case can damage its copy freely. The first target has a null
// windowsVst3Path and the second has none.
Json varnel_product() {
  return Json::parse(R"({
    "id": "varnel", "name": "Varnel", "tagline": "anything", "accent": "#d6a743",
    "installTargets": [
      {"platform": "windows-x64", "bundleName": "Varnel.vst3", "installerKind": "exe",
       "formats": ["VST3", "Standalone"], "windowsVst3Path": null},
      {"platform": "macos-universal", "bundleName": "Varnel.vst3", "formats": [],
       "macosVst3Path": "/Library/Audio/Plug-Ins/VST3/Varnel.vst3"}
    ]})");
}

TEST(Records, ProductSkipsUnknownMembersAndReadsOptionalNullAsAbsent) {
  // The second argument is the text that error paths start with, as the next test shows.
  auto product = decode_product(varnel_product(), "products[0]");
  ASSERT_TRUE(product) << product.error().message();
  EXPECT_EQ(product->id, "varnel");
  ASSERT_EQ(product->install_targets.size(), 2u);
  EXPECT_EQ(product->install_targets[0].formats, (std::vector<std::string>{"VST3", "Standalone"}));
  EXPECT_FALSE(product->install_targets[0].windows_vst3_path);
  EXPECT_EQ(product->install_targets[1].macos_vst3_path,
            "/Library/Audio/Plug-Ins/VST3/Varnel.vst3");
}

TEST(Records, UndecodableMembersNameTheirPath) {
  struct Case {
    const char* pointer;
    Json value;  // null here means: remove the member
    // This flag decides whether the member is removed, not the value: the third row has null with
    // false, so null is written and "found null" is expected.
    bool remove;
    const char* expected;
  };
  const Case cases[] = {
      {"/installTargets", nullptr, true, "`products[0].installTargets` is missing"},
      {"/installTargets/0/formats", nullptr, true,
       "`products[0].installTargets[0].formats` is missing"},
      {"/installTargets", nullptr, false,
       "`products[0].installTargets` must be a list, found null"},
      {"/id", 7, false, "`products[0].id` must be text, found a number"},
      {"/installTargets/1/windowsVst3Path", true, false,
       "`products[0].installTargets[1].windowsVst3Path` must be text, found a flag"},
  };
  for (const auto& c : cases) {
    Json product = varnel_product();
    auto pointer = Json::json_pointer(c.pointer);
    if (c.remove) {
      // For "/installTargets/0/formats" the parent is "/installTargets/0" and the key erased from
      // it is "formats".
      product[pointer.parent_pointer()].erase(pointer.back());
    } else {
      // Adds the member where it does not exist yet, as with windowsVst3Path in the second target.
      product[pointer] = c.value;
    }
    auto decoded = decode_product(product, "products[0]");
    ASSERT_FALSE(decoded) << c.pointer;
    EXPECT_EQ(decoded.error().message(), c.expected);
  }
}

TEST(Records, ReleaseNeedsAllSixTextsAndIgnoresTheRest) {
  // The short "AB" is accepted as it stands, so decoding checks that sha256 is text and not its
  // length. The last three members are extras, one with a null inside.
  Json release = Json::parse(R"({"productId":"varnel","version":"1.0.13","platform":"windows-x64",
    "url":"https://example.test/v.exe","sha256":"AB","installerKind":"exe",
    "channel":"stable","sizeBytes":28077008,"notes":["a",{"b":null}]})");
  auto decoded = decode_release(release, "release");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->sha256, "AB");
  release.erase("installerKind");
  EXPECT_EQ(decode_release(release, "release").error().message(),
            "`release.installerKind` is missing");
  // When the value itself has the wrong type, the path is the bare prefix.
  EXPECT_EQ(decode_release(Json::array(), "release").error().message(),
            "`release` must be an object, found a list");
}

TEST(Records, WrittenRecordsKeepMemberOrderAndNulls) {
  // Fields without a value are written as null and not left out.
  InstalledProduct absent{.product_id = "quillo"};
  EXPECT_EQ(
      encode(absent).dump(),
      R"({"productId":"quillo","installed":false,"version":null,"path":null,"format":null,"problems":[]})");
  // An empty version is a value and stays "", apart from null.
  InstalledProduct found{"varnel", true, "", "C:\\x\\Varnel.vst3", "VST3", {}};
  EXPECT_EQ(
      encode(found).dump(),
      R"({"productId":"varnel","installed":true,"version":"","path":"C:\\x\\Varnel.vst3","format":"VST3","problems":[]})");
  // The size is the largest unsigned 64-bit number; passing through a signed or floating type
  // would change its digits.
  DownloadedInstaller saved{"/d/v.exe", std::string(64, 'a'), 18446744073709551615ull};
  EXPECT_EQ(encode(saved).dump(), R"({"path":"/d/v.exe","sha256":")" + std::string(64, 'a') +
                                      R"(","sizeBytes":18446744073709551615})");
}

}  // namespace
}  // namespace hub
