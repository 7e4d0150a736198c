/*
 * Checks which addresses are accepted for opening in a browser, what reaches the opener program,
 * and the error text when nothing is launched. The launch tests point PATH at a temporary folder
 * that holds either a recording script or nothing, so no real browser starts. The last test calls
 * the trimming helper directly.
 */
#include "commands/app_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "scoped_env.h"

namespace hub {
namespace {

TEST(ExternalUrl, OnlyLowerCaseHttpsWithoutControlCharacters) {
  struct Case {
    std::string url;
    std::optional<std::string> accepted;
  };
  const Case cases[] = {
      {"https://halvane.test/a", "https://halvane.test/a"},
      {"  \t https://halvane.test/a \n", "https://halvane.test/a"},
      {"\u00a0\u3000https://halvane.test/\u2028", "https://halvane.test/"},
      {"https://", "https://"},
      {"https://halvane.test/caf\u00e9", "https://halvane.test/caf\u00e9"},
      {"HTTPS://halvane.test/", std::nullopt},
      {"http://halvane.test/", std::nullopt},
      {"https://halvane.test/\na", std::nullopt},
      {"https://hal\tvane.test/", std::nullopt},
      {"https://halvane.test/\x7f", std::nullopt},
      {"https:/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(accept_external_url(c.url), c.accepted) << c.url;
}

TEST(ExternalUrl, RefusedAddressLaunchesNothing) {
  auto result = open_external_url("http://halvane.test/");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Only HTTPS URLs can be opened externally");
}

TEST(ExternalUrl, LaunchesTheTrimmedAddressThroughTheBrowserOpener) {
  testing::TempDir dir;
  auto record = dir.path / "opened.txt";
  // The script prints one argument per line, so the exact match below also shows that the opener
  // got a single argument.
  testing::write_script(dir.path / "xdg-open",
                        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n");
  testing::ScopedEnv path("PATH", dir.path.string());
  ASSERT_TRUE(open_external_url("  https://halvane.test/sign-in?flow=1  "));
  EXPECT_EQ(testing::wait_for_file(record), "https://halvane.test/sign-in?flow=1\n");
}

TEST(ExternalUrl, MissingOpenerIsTheShellsFileNotFoundCode) {
  testing::TempDir dir;
  testing::ScopedEnv path("PATH", dir.path.string());
  auto result = open_external_url("https://halvane.test/");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Windows shell launch failed with code 2");
}

TEST(Text, TrimLeavesMalformedBytesAlone) {
  EXPECT_EQ(trim_unicode_whitespace("\xff \xff"), "\xff \xff");
  // These are the first two of the three bytes of U+2028, so a match on a partial character would
  // eat them.
  EXPECT_EQ(trim_unicode_whitespace(" \xe2\x80"), "\xe2\x80");
  EXPECT_EQ(trim_unicode_whitespace("\u0085x\u0085"), "x");
}

}  // namespace
}  // namespace hub
