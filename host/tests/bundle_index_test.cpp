/*
 * Checks how the text of a bundle index becomes a BundleIndex and back. Malformed texts go through
 * parse_bundle_index, and each must fail with one exact message; file entries go through
 * installer_name_in, which gives the bare name or nothing; and an index passed through
 * write_bundle_index must come out of the parser with the same values. The cases are tables run by
 * one loop each, so a new rule usually means a new row.
 */
#include "bundle/bundle_index.h"

#include <gtest/gtest.h>

#include "bundle/bundle_room.h"

namespace hub::bundle {
namespace {

TEST(BundleIndex, RefusesWhatItCannotTrustToRead) {
  const std::string entry =
      R"({"productId":"varnel","version":"1.0.13","channel":"stable","platform":"windows-x64",)"
      R"("file":"installers/Varnel.exe"})";
  struct Case {
    std::string text;
    std::string error;
  };
  // The nesting limit counts the outer object: it is level 1, so 64 open brackets inside it reach
  // level 65 and are refused. The largest 64-bit unsigned number stands for a format too big for a
  // signed integer, which must still read as newer and not wrap to a negative one.
  const Case cases[] = {
      {"not json", "it is not JSON"},
      {"[]", "it is not a JSON object"},
      {R"({"created":"x","releases":[]})", "format is not a number"},
      {R"({"format":"1","created":"x","releases":[]})", "format is not a number"},
      {R"({"format":0,"created":"x","releases":[]})", "format is not 1"},
      {R"({"format":1.5,"created":"x","releases":[]})", std::string(kNewerBundle)},
      // A later format is judged before its other members, which it may have changed.
      {R"({"format":2,"bundle":{"items":[]}})", std::string(kNewerBundle)},
      {R"({"format":18446744073709551615})", std::string(kNewerBundle)},
      {R"({"format":1,"releases":[]})", "index.created is not a text"},
      {R"({"format":1,"created":"x"})", "releases is not a list"},
      {R"({"format":1,"created":"x","releases":[7]})", "releases[0] is not an object"},
      {R"({"format":1,"created":"x","releases":[)" + entry + R"(,{"productId":"quillo"}]})",
       "releases[1].version is not a text"},
      // Refused on the text, before any tree of it is built.
      {R"({"format":1,"created":"x","releases":)" + std::string(64, '[') + std::string(64, ']') +
           "}",
       "it nests more than 64 levels deep"},
      {std::string(300'000, '['), "it nests more than 64 levels deep"},
  };
  for (const auto& c : cases) {
    auto index = parse_bundle_index(c.text);
    ASSERT_FALSE(index) << c.text;
    EXPECT_EQ(index.error().message(), c.error) << c.text;
  }
  // The same entry parses when nothing around it is wrong, so the refusal of releases[1] above
  // comes from the second entry.
  auto index = parse_bundle_index(R"({"format":1,"created":"x","releases":[)" + entry + "]}");
  ASSERT_TRUE(index) << index.error().message();
  ASSERT_EQ(index->releases.size(), 1u);
  EXPECT_EQ(index->releases[0].file, "installers/Varnel.exe");
}

TEST(BundleIndex, AFileMustBeAPlainNameInTheInstallersFolder) {
  // The name with a NUL byte is given its length, 11 + 3 + 1 + 7 = 22. Without it the string would
  // end at the NUL and the row would test the acceptable installers/Var.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"installers/Varnel_v1.0.13_setup.exe", "Varnel_v1.0.13_setup.exe"},
      {"installers/Varnel Setup (x64).exe", "Varnel Setup (x64).exe"},
      {"installers/.hidden", ".hidden"},
      {"/installers/Varnel.exe", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"C:/Windows/evil.exe", std::nullopt},
      {"installers/../halvane-bundle.json", std::nullopt},
      {"installers/..", std::nullopt},
      {"installers/.", std::nullopt},
      {"installers/", std::nullopt},
      {"installers", std::nullopt},
      {"Varnel.exe", std::nullopt},
      {"./installers/Varnel.exe", std::nullopt},
      {"installers/sub/Varnel.exe", std::nullopt},
      {"installers\\Varnel.exe", std::nullopt},
      {"installers/..\\..\\Varnel.exe", std::nullopt},
      {"installers/C:Varnel.exe", std::nullopt},
      {"installers/Varnel.exe:stream", std::nullopt},
      {std::string("installers/Var\0nel.exe", 22), std::nullopt},
      {"Installers/Varnel.exe", std::nullopt},
  };
  // An empty optional means refused, so one comparison covers both outcomes.
  for (const auto& [file, name] : cases) EXPECT_EQ(installer_name_in(file), name) << file;
}

TEST(BundleIndex, WritesWhatItReadsBack) {
  BundleIndex index{.created = rfc3339_now(),
                    .releases = {{.release = {"varnel", "1.0.13", "stable", "windows-x64"},
                                  .file = "installers/Varnel.exe"},
                                 {.release = {"quillo", "2.1.0", "beta", "windows-x64"},
                                  .file = "installers/Quillo.exe"}}};
  auto read = parse_bundle_index(write_bundle_index(index));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->created, index.created);
  ASSERT_EQ(read->releases.size(), 2u);
  EXPECT_EQ(read->releases[1].release, index.releases[1].release);
  EXPECT_EQ(read->releases[1].file, index.releases[1].file);
  // RFC 3339 in UTC: 2026-05-22T10:00:00Z
  EXPECT_EQ(index.created.size(), 20u);
  // The date takes ten characters, positions 0 to 9, so the T stands at position 10.
  EXPECT_EQ(index.created[10], 'T');
  EXPECT_EQ(index.created.back(), 'Z');
}

}  // namespace
}  // namespace hub::bundle
