/*
 * Pins down how Windows paths are split, joined and taken apart, using literal strings and no file
 * system. The tables print the failing input beside the mismatch.
 */
#include "products/windows_path.h"

#include <gtest/gtest.h>

namespace hub {
namespace {

using windows_path::components;

// Doubled and trailing separators and "." drop out, but case counts. C:A is relative to the
// drive's current folder and \A is rooted, so neither equals its look-alike.
TEST(WindowsPath, SameComponentsWithEitherSeparatorButExactCase) {
  EXPECT_EQ(components("C:\\A\\B"), components("C:/A/B"));
  EXPECT_EQ(components("C:\\A\\\\B\\"), components("C:\\A\\.\\B"));
  EXPECT_NE(components("C:\\a\\b"), components("C:\\A\\B"));
  EXPECT_NE(components("C:\\A"), components("C:A"));
  EXPECT_NE(components("\\A"), components("A"));
}

TEST(WindowsPath, JoinParentAndExtension) {
  struct JoinCase {
    std::string base, name, joined;
  };
  // A separator is added only where base lacks one, and an empty name leaves it trailing. A name
  // with its own drive replaces base; a rooted one keeps just base's drive.
  const JoinCase joins[] = {
      {"C:\\Program Files", "VST3", "C:\\Program Files\\VST3"},
      {"C:\\Program Files\\", "VST3", "C:\\Program Files\\VST3"},
      {"C:/Plugins", "Varnel.vst3", "C:/Plugins\\Varnel.vst3"},
      {"C:\\VST3", "", "C:\\VST3\\"},
      {"C:\\VST3", "D:\\Other", "D:\\Other"},
      {"C:\\VST3", "\\Root", "C:\\Root"},
      {"", "Common Files", "Common Files"},
  };
  for (const auto& c : joins)
    EXPECT_EQ(windows_path::join(c.base, c.name), c.joined) << c.base << " + " << c.name;

  struct ParentCase {
    std::string path;
    std::optional<std::string> parent;
  };
  // A bare name has an empty parent, while a root or an empty path has none; the optional keeps
  // the two apart.
  const ParentCase parents[] = {
      {"C:\\Plugins\\Varnel.vst3", "C:\\Plugins"},
      {"C:\\Plugins\\\\Varnel.vst3\\", "C:\\Plugins"},
      {"C:\\Varnel.vst3", "C:\\"},
      {"C:/Plugins/Varnel.vst3", "C:/Plugins"},
      {"Varnel.vst3", ""},
      {"C:\\", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : parents) EXPECT_EQ(windows_path::parent(c.path), c.parent) << c.path;

  struct ExtensionCase {
    std::string path;
    std::optional<std::string> extension;
  };
  // The last dot decides and case is kept. A name whose only dot comes first has no extension,
  // whereas "setup." has an empty one.
  const ExtensionCase extensions[] = {
      {"C:\\Downloads\\Setup.MSI", "MSI"}, {"/home/a/Setup.tar.msi/", "msi"},
      {"/home/a/.msi", std::nullopt},      {"/home/a/..msi", "msi"},
      {"/home/a/setup", std::nullopt},     {"/home/a/setup.", ""},
      {"/home/a.msi/..", std::nullopt},    {"C:\\", std::nullopt},
  };
  for (const auto& c : extensions) {
    auto got = windows_path::extension(c.path);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.extension) << c.path;
  }
}

}  // namespace
}  // namespace hub
