/*
 * Checks the parts of the update logic directly, with no server or dispatcher: version order,
 * dates, manifest reading, platform choice, endpoint templates, settings and the installer marker.
 * Most tests walk a table of inputs and compare either the result or the exact error text, so
 * rewording a message means changing the table. Platform choice works on what manifest reading
 * returns, so its cases pass through both. The last test reads a built executable from disk and
 * depends on that file having been marked beforehand.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "scoped_env.h"
#include "update/check.h"
#include "update/installer_kind.h"
#include "update/manifest.h"
#include "update/platform_entry.h"
#include "update/semver.h"
#include "update/settings.h"

namespace hub::update {
namespace {

// A parse failure is recorded and a default version returned, so the comparison goes on instead of
// reading a value that is not there.
SemVer version(std::string_view text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message());
  return parsed.value_or(SemVer{});
}

// Numeric pre-release parts compare as numbers (2 below 10) and sort below text (10 below alpha),
// a longer list sorts above its own prefix (alpha below alpha.1), and a release sorts above its
// pre-releases. Build metadata counts too, unlike in SemVer's own precedence rules: 0.1.9 is below
// 0.1.9+1, which is below 0.1.9+2.
TEST(UpdateVersion, SemanticVersionOrder) {
  // Each is strictly below the next.
  const char* ascending[] = {
      "0.1.8",
      "0.1.9-0",
      "0.1.9-2",
      "0.1.9-10",
      "0.1.9-alpha",
      "0.1.9-alpha.1",
      "0.1.9-alpha.beta",
      "0.1.9-beta",
      "0.1.9-beta.2",
      "0.1.9-beta.11",
      "0.1.9-rc.1",
      "0.1.9",
      "0.1.9+1",
      "0.1.9+1.a",
      "0.1.9+2",
      "0.1.9+build",
      "0.1.10",
      "0.2.0",
      "1.0.0",
      "18446744073709551615.0.0",
  };
  // Every pair is compared, not only neighbours, and in both directions, so an order that is not
  // transitive or not symmetric fails. The 20 entries give 190 pairs.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    for (std::size_t j = i + 1; j < std::size(ascending); ++j) {
      EXPECT_TRUE(compare_semver(version(ascending[i]), version(ascending[j])) < 0)
          << ascending[i] << " < " << ascending[j];
      EXPECT_TRUE(compare_semver(version(ascending[j]), version(ascending[i])) > 0);
    }
  }
  EXPECT_TRUE(compare_semver(version("1.2.3-rc.1+x"), version("1.2.3-rc.1+x")) == 0);
  // Both numbers are beyond 64 bits, so they cannot be compared as machine integers, and plain
  // text order would put the 9 above the 1. The one with more digits must win.
  EXPECT_TRUE(compare_semver(version("0.1.9-99999999999999999999999"),
                             version("0.1.9-100000000000000000000000")) < 0);
}

// Leading zeros are refused in the three main numbers and in numeric pre-release parts.
// 18446744073709551616 is one more than a 64-bit number can hold; the largest that fits is
// accepted in the order test above.
TEST(UpdateVersion, MalformedVersionsAreRefused) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
                           "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", " 1.2.3", "1.2.3 ",
                           "a.b.c", "1.2.-3", "18446744073709551616.0.0", "1.2.3+a+b"}) {
    auto parsed = parse_semver(text);
    ASSERT_FALSE(parsed) << text;
    // Only the start is compared, because what follows the quoted input may differ with the
    // reason.
    EXPECT_TRUE(parsed.error().message().starts_with(std::string("invalid semantic version `") +
                                                     text + "`"))
        << parsed.error().message();
  }
  EXPECT_TRUE(parse_semver("1.2.3+007.x-y"));  // build metadata may carry leading zeros
}

// Lower-case t and z, a second of 60 and a fraction are accepted. 2000 is a leap year, being
// divisible by 400, while 1900 is not, so only the first has a 29 February. A fraction needs at
// least one digit, and an offset needs its colon and an hour below 24.
TEST(UpdateManifest, Rfc3339Dates) {
  for (const char* good : {"2024-05-01T12:00:00Z", "2024-05-01t12:00:00z",
                           "2024-02-29T23:59:60.123456+02:00", "2000-02-29T00:00:00-23:59"}) {
    EXPECT_TRUE(is_rfc3339(good)) << good;
  }
  for (const char* bad :
       {"2024-05-01", "2024-05-01 12:00:00Z", "2024-05-01T12:00:00", "2023-02-29T00:00:00Z",
        "1900-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-04-31T00:00:00Z",
        "2024-05-01T24:00:00Z", "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00+0200",
        "2024-05-01T12:00:00+24:00", "2024-05-01T12:00:00Zjunk", "May 1, 2024"}) {
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
  }
}

// The v is removed before the version is parsed, so `v0.2` is quoted as `0.2` in the error. A
// top-level `url` without a `signature` counts as having neither.
TEST(UpdateManifest, ReadingFailures) {
  const std::pair<Json, std::string> cases[] = {
      {Json::array(), "the update manifest must be a JSON object, found a list"},
      {{{"platforms", Json::object()}}, "missing field `version` in the update manifest"},
      {{{"version", 2}, {"platforms", Json::object()}},
       "invalid type for `version`: expected text, found a number"},
      {{{"version", "v0.2"}, {"platforms", Json::object()}},
       "invalid semantic version `0.2`: expected major.minor.patch"},
      {{{"version", "0.2.0"}, {"pub_date", "yesterday"}, {"platforms", Json::object()}},
       "invalid value for `pub_date`: `yesterday` is not an RFC 3339 date and time"},
      {{{"version", "0.2.0"}, {"platforms", Json::array()}},
       "invalid type for `platforms`: expected an object, found a list"},
      {{{"version", "0.2.0"}, {"url", "https://x/p.msi"}},
       "the update manifest has neither `platforms` nor a top-level `url` and `signature`"},
  };
  for (const auto& [document, error] : cases) {
    auto manifest = read_update_manifest(document);
    ASSERT_FALSE(manifest) << document.dump();
    EXPECT_EQ(manifest.error().message(), error);
  }
}

// Without a target, an MSI or NSIS copy tries its own key and then the plain one, a Deb copy tries
// only its own, and an unknown kind only the plain one. An entry with no signature is passed over,
// so the plain entry wins in that case. A target is the only key tried, and its error is worded
// differently.
TEST(UpdateManifest, PlatformEntryChoice) {
  const Json msi = {{"url", "https://dl/msi"}, {"signature", "S1"}};
  const Json plain = {{"url", "https://dl/plain"}, {"signature", "S2"}};
  const Json nsis = {{"url", "https://dl/nsis"}, {"signature", "S3"}};
  const std::string fallback_text =
      " None of the fallback platforms `windows-x86_64-msi/windows-x86_64` were found in the "
      "response "
      "`platforms` object";
  struct Case {
    Json platforms;
    // Written as {} in the cases below, meaning that no target was given.
    std::optional<std::string> target;
    InstallerKind kind;
    std::string expected;  // url chosen, or the error
  };
  const Case cases[] = {
      {{{"windows-x86_64-msi", msi}, {"windows-x86_64", plain}},
       {},
       InstallerKind::Msi,
       "https://dl/msi"},
      {{{"windows-x86_64", plain}}, {}, InstallerKind::Msi, "https://dl/plain"},
      {{{"windows-x86_64-nsis", nsis}, {"windows-x86_64", plain}},
       {},
       InstallerKind::Msi,
       "https://dl/plain"},
      {{{"windows-x86_64-nsis", nsis}, {"windows-x86_64", plain}},
       {},
       InstallerKind::Nsis,
       "https://dl/nsis"},
      {{{"windows-x86_64-msi", {{"url", "https://dl/msi"}}}, {"windows-x86_64", plain}},
       {},
       InstallerKind::Msi,
       "https://dl/plain"},
      {{{"darwin-aarch64", plain}}, {}, InstallerKind::Msi, fallback_text},
      {{{"linux-x86_64-deb", msi}, {"windows-x86_64", plain}},
       {},
       InstallerKind::Deb,
       "https://dl/msi"},
      {{{"windows-x86_64", plain}, {"linux-x86_64", plain}},
       {},
       InstallerKind::Deb,
       " None of the fallback platforms `linux-x86_64-deb` were found in the response `platforms` "
       "object"},
      {{{"windows-x86_64-msi", msi}},
       {},
       InstallerKind::Unknown,
       " None of the fallback platforms `windows-x86_64` were found in the response `platforms` "
       "object"},
      {{{"windows-x86_64", plain}, {"custom", nsis}},
       "custom",
       InstallerKind::Msi,
       "https://dl/nsis"},
      {{{"windows-x86_64", plain}},
       "custom",
       InstallerKind::Msi,
       "the platform `custom` was not found in the response `platforms` object"},
  };
  for (const auto& c : cases) {
    auto manifest = read_update_manifest({{"version", "0.2.0"}, {"platforms", c.platforms}});
    // An incomplete platform entry must not fail the whole manifest, since another entry may still
    // serve.
    ASSERT_TRUE(manifest);
    auto entry = choose_platform_entry(*manifest, c.target, c.kind);
    EXPECT_EQ(entry ? entry->url : entry.error().message(), c.expected) << c.platforms.dump();
  }
  // A manifest with a top-level `url` and `signature` offers one package to everybody, so even an
  // unknown target gets it. `name` stands in for `version` here and loses its v as well.
  auto any =
      read_update_manifest({{"name", "v0.2.0"}, {"url", "https://dl/any"}, {"signature", "S"}});
  ASSERT_TRUE(any);
  EXPECT_EQ(any->version_text, "0.2.0");
  for (auto target : {std::optional<std::string>(), std::optional<std::string>("anything")}) {
    auto entry = choose_platform_entry(*any, target, InstallerKind::Msi);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->url, "https://dl/any");
    EXPECT_EQ(entry->signature, "S");
  }
}

// The braces may be plain or percent-encoded, with hex digits in either case.
TEST(UpdateEndpoint, PlaceholdersPlainAndPercentEncoded) {
  EndpointValues values{
      .current_version = "0.1.9", .target = "windows", .arch = "x86_64", .bundle_type = "msi"};
  EXPECT_EQ(fill_endpoint_placeholders(
                "https://u.test/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}", values),
            "https://u.test/windows/x86_64/0.1.9?k=msi");
  EXPECT_EQ(fill_endpoint_placeholders(
                "https://u.test/%7B%7Bcurrent_version%7D%7D/%7b%7barch%7d%7d", values),
            "https://u.test/0.1.9/x86_64");
  // Unknown names and unclosed placeholders stay as written: `{{arch}/` lacks its second closing
  // brace and `%7B%7Barch` has none.
  EXPECT_EQ(fill_endpoint_placeholders("https://u.test/{{unknown}}/{{arch}/%7B%7Barch", values),
            "https://u.test/{{unknown}}/{{arch}/%7B%7Barch");
  EXPECT_EQ(fill_endpoint_placeholders("https://u.test/hub/latest.json", values),
            "https://u.test/hub/latest.json");
}

// An empty list passes, as there is nothing insecure in it. The scheme is matched without regard
// to case, one bad endpoint fails the whole list, and an address with no scheme fails too.
TEST(UpdateSettingsCheck, EveryEndpointMustUseHttps) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{}, true},
      {{"https://updates.halvane.test/hub/latest.json"}, true},
      {{"HTTPS://updates.halvane.test/hub/latest.json"}, true},
      {{"http://updates.halvane.test/hub/latest.json"}, false},
      {{"https://a.test/hub/latest.json", "ftp://b.test/hub/latest.json"}, false},
      {{"updates.halvane.test/hub/latest.json"}, false},
  };
  for (const auto& [endpoints, ok] : cases) {
    auto checked = check_update_settings({.endpoints = endpoints});
    EXPECT_EQ(checked.has_value(), ok) << endpoints.size();
    if (!ok) {
      EXPECT_EQ(checked.error().message(),
                "The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
}

TEST(UpdateSettingsCheck, BuiltInSettingsPassTheirOwnCheck) {
  auto settings = built_in_update_settings();
  // Has to stop the test on any other count, because the next line indexes the first endpoint.
  ASSERT_EQ(settings.endpoints.size(), 1u);
  EXPECT_TRUE(settings.endpoints[0].ends_with("/hub/latest.json")) << settings.endpoints[0];
  EXPECT_TRUE(check_update_settings(settings));
  EXPECT_EQ(settings.install_mode, InstallMode::Passive);
  EXPECT_TRUE(settings.installer_args.empty());
}

// The name ends at the first zero byte, or at the end of the field when there is no padding. The
// match is exact and case-sensitive, so `msix` is not taken for `msi` and `MSI` is unknown.
TEST(UpdateInstallerKind, MarkerField) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes; a plain literal would be cut at the first one and the
  // padding would go untested.
  EXPECT_EQ(installer_kind_from_field("msi\0\0\0\0\0\0\0\0\0\0\0\0\0"sv), InstallerKind::Msi);
  EXPECT_EQ(installer_kind_from_field("nsis\0\0\0\0\0\0\0\0\0\0\0\0"sv), InstallerKind::Nsis);
  EXPECT_EQ(installer_kind_from_field("nsis"), InstallerKind::Nsis);
  EXPECT_EQ(installer_kind_from_field("deb\0\0\0\0\0\0\0\0\0\0\0\0\0"sv), InstallerKind::Deb);
  EXPECT_EQ(installer_kind_from_field("msix\0\0\0\0\0\0\0\0\0\0\0\0"sv), InstallerKind::Unknown);
  EXPECT_EQ(installer_kind_from_field("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"sv),
            InstallerKind::Unknown);
  EXPECT_EQ(installer_kind_from_field("MSI"), InstallerKind::Unknown);
  EXPECT_EQ(installer_kind_from_field("unknown\0\0\0\0\0\0\0\0\0"sv), InstallerKind::Unknown);
  // This test program is no packaged copy: its field is left as built.
  EXPECT_EQ(running_installer_kind(), InstallerKind::Unknown);
}

// Packaging rewrites the field in the executable, so the tag must be there once. The local
// configuration's hubctl is marked "msi" after the link, as the MSI's copy would be.
TEST(UpdateInstallerKind, MarkerShipsInTheExecutable) {
  auto binary = testing::read_file(HUBCTL_PATH);
  // Every copy of the tag that a field follows; an unoptimised build keeps the bare tag too.
  std::vector<std::string_view> fields;
  // Restarting one byte after each match finds every copy of the tag, not just the first.
  for (auto at = binary.find(kInstallerKindTag); at != std::string::npos;
       at = binary.find(kInstallerKindTag, at + 1)) {
    // The views point into `binary`, which outlives them. Near the end of the file substr returns
    // a shorter field rather than reading past it.
    auto field =
        std::string_view(binary).substr(at + kInstallerKindTag.size(), kInstallerKindFieldSize);
    if (field.starts_with("msi") || field.starts_with("nsis") || field.starts_with("unknown")) {
      fields.push_back(field);
    }
  }
  // The whole field is compared, padding included, and there must be exactly one. A field still
  // reading `unknown` is collected too, so a missed marking fails here. The length of 16 is given
  // because the literal contains zero bytes.
  EXPECT_EQ(fields,
            std::vector<std::string_view>{std::string_view("msi\0\0\0\0\0\0\0\0\0\0\0\0\0", 16)});
}

}  // namespace
}  // namespace hub::update
