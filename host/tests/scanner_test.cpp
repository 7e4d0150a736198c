/*
 * Checks how an installed plugin bundle is found on disk and described, against a make-believe
 * Windows drive layout under a temporary Wine prefix. Tests create bundles by Windows path, the
 * fixture turns those into native paths, and the scanner must answer with Windows paths again. A
 * scan tries the manifest's path and the standard folder directly, then walks the search roots for
 * accepted names. Separate tests take those parts one by one, together with format and version
 * reading. The last test goes through hubctl, which has to find the same prefix through the
 * environment.
 */
#include "products/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "hubctl_run.h"
#include "platform/platform.h"
#include "products/bundle_version.h"
#include "scoped_env.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

// The standard folder that is searched even when neither environment variable is set.
constexpr const char* kVst3 = "C:\\Program Files\\Common Files\\VST3";

std::string in_vst3(std::string_view rest) {
  return std::string(kVst3) + "\\" + std::string(rest);
}

// The defaults describe a plain Windows VST3 target, so a case spells out just what differs.
Json target(std::string bundle, Json formats = Json::array({"VST3"}), Json path = nullptr,
            std::string platform = "windows-x64") {
  Json out = {{"platform", platform}, {"bundleName", bundle}, {"formats", formats}};
  // Left out when null, so most cases cover a target without the member.
  if (!path.is_null()) out["windowsVst3Path"] = path;
  return out;
}

// A Wine prefix in a temporary folder: drives C: and D: as Wine links them.
class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prefix_.path / "drive_c");
    fs::create_directories(prefix_.path / "drive_d");
    fs::create_directories(prefix_.path / "dosdevices");
    // The links are relative to dosdevices, so they keep working when a test deletes and remakes
    // the drive folders.
    fs::create_directory_symlink("../drive_c", prefix_.path / "dosdevices" / "c:");
    fs::create_directory_symlink("../drive_d", prefix_.path / "dosdevices" / "d:");
  }

  fs::path native(std::string_view windows_path) {
    // value() throws if the path cannot be converted, so a bad path ends the test here instead of
    // creating folders elsewhere.
    return platform::windows_path_to_native(windows_path).value();
  }
  void bundle(std::string_view windows_path) { fs::create_directories(native(windows_path)); }

  InstalledProduct scan(const std::string& id, Json targets) {
    Json product = {{"id", id}, {"installTargets", targets}};
    // Goes through the real decoder, so the JSON must be a valid product. The platform is fixed
    // and targets for another one are passed over.
    return scan_product(decode_product(product, "product").value(), "windows-x64");
  }
  std::optional<std::string> found(const std::string& id, Json targets) {
    return scan(id, std::move(targets)).path;
  }

  // Must stay above wine_prefix_, whose initialiser reads its path. Members are destroyed in
  // reverse order, so the environment is restored before the folder goes.
  testing::TempDir prefix_;
  testing::ScopedEnv wine_prefix_{"WINEPREFIX", prefix_.path.string()};
  // Both variables start unset, so values from the machine running the tests cannot add search
  // roots.
  testing::ScopedEnv common_{"COMMONPROGRAMFILES", std::nullopt};
  testing::ScopedEnv program_{"PROGRAMFILES", std::nullopt};
};

TEST_F(ScannerTest, FindsTheBundleWhereItShouldAndNowhereElse) {
  struct Case {
    std::string name;
    std::vector<std::string> bundles;
    std::string id;
    Json targets;
    std::optional<std::string> path;
    // Left empty in most rows, which keeps PROGRAMFILES unset for that case.
    std::optional<std::string> program_files = std::nullopt;
  };
  const std::string standard = in_vst3("Varnel.vst3");
  // Most rows put down a decoy as well as the wanted bundle. Depth counts the folders between root
  // and bundle: A\B\C is still walked, A\B\C\D is not. The dot and separator rows use the id
  // "other" because "varnel" brings names of its own, and the walk would then find Varnel.vst3
  // whatever the target said. With "..\VST3" and "Vendor\Varnel.vst3" the joined path does exist,
  // so those rows fail if such a name is simply appended to the folder.
  const Case cases[] = {
      {"the manifest's path wins over the standard folder",
       {"D:\\Plugins\\Varnel.vst3", standard},
       "varnel",
       Json::array({target("Varnel.vst3", Json::array({"VST3"}), "D:\\Plugins\\Varnel.vst3")}),
       "D:\\Plugins\\Varnel.vst3"},
      {"the manifest's path text is answered as given",
       {"D:\\Plugins\\Varnel.vst3", standard},
       "varnel",
       Json::array({target("Varnel.vst3", Json::array({"VST3"}), "D:/Plugins/Varnel.vst3")}),
       "D:/Plugins/Varnel.vst3"},
      {"a missing manifest path falls back to the standard folder",
       {standard},
       "varnel",
       Json::array({target("Varnel.vst3", Json::array({"VST3"}), "D:\\Gone\\Varnel.vst3")}),
       standard},
      {"a path on a drive that does not exist finds nothing",
       {},
       "varnel",
       Json::array({target("Varnel.vst3", Json::array({"VST3"}), "Q:\\Plugins\\Varnel.vst3")}),
       std::nullopt},
      {"the standard folder takes the bundle name untrimmed, without the walk",
       {in_vst3("Varnel.vst3 ")},
       "varnel",
       Json::array({target("Varnel.vst3 ")}),
       in_vst3("Varnel.vst3 ")},
      {"three folders between root and bundle are walked",
       {in_vst3("A\\B\\C\\Varnel.vst3")},
       "varnel",
       Json::array({target("Varnel.vst3")}),
       in_vst3("A\\B\\C\\Varnel.vst3")},
      {"four folders between root and bundle are too deep",
       {in_vst3("A\\B\\C\\D\\Varnel.vst3")},
       "varnel",
       Json::array({target("Varnel.vst3")}),
       std::nullopt},
      {"names match in any letter case",
       {in_vst3("Vendor\\VARNEL.VST3")},
       "varnel",
       Json::array({target("Varnel.vst3")}),
       in_vst3("Vendor\\VARNEL.VST3")},
      {"a catalogue id adds its extra names",
       {in_vst3("Vendor\\VarnelWebView.vst3")},
       "varnel",
       Json::array({target("Varnel.vst3")}),
       in_vst3("Vendor\\VarnelWebView.vst3")},
      {"an id in another letter case adds none",
       {in_vst3("Vendor\\VarnelWebView.vst3")},
       "Varnel",
       Json::array({target("Varnel.vst3")}),
       std::nullopt},
      {"another vendor's bundle is never entered",
       {in_vst3("Other.vst3\\Varnel.vst3"), in_vst3("Suite.COMPONENT\\Varnel.vst3")},
       "varnel",
       Json::array({target("Varnel.vst3")}),
       std::nullopt},
      {"the manifest path's folder is walked before the standard folder",
       {"D:\\Plugins\\x64\\Varnel.vst3", in_vst3("Sub\\Varnel.vst3")},
       "varnel",
       Json::array({target("Varnel.vst3", Json::array({"VST3"}), "D:\\Plugins\\Varnel.vst3")}),
       "D:\\Plugins\\x64\\Varnel.vst3"},
      {"a blank bundle name does not make the standard folder the bundle",
       {standard},
       "varnel",
       Json::array({target("  ")}),
       std::nullopt},
      {"an empty bundle name does not either",
       {standard},
       "varnel",
       Json::array({target("")}),
       std::nullopt},
      {"dots alone do not name the standard folder or its parent",
       {standard},
       "other",
       Json::array({target("."), target(".."), target(" .. ")}),
       std::nullopt},
      {"a bundle name with a separator gives no direct candidate",
       {standard, in_vst3("Vendor\\Varnel.vst3")},
       "other",
       Json::array({target("..\\VST3"), target("Vendor\\Varnel.vst3"), target("Vendor/")}),
       std::nullopt},
      {"a blank bundle name still finds the manifest's path",
       {"D:\\Plugins\\Varnel.vst3"},
       "varnel",
       Json::array({target(" ", Json::array({"VST3"}), "D:\\Plugins\\Varnel.vst3")}),
       "D:\\Plugins\\Varnel.vst3"},
      {"PROGRAMFILES adds its VST3 folder",
       {"C:\\Program Files\\VST3\\Varnel.vst3"},
       "varnel",
       Json::array({target("Varnel.vst3")}),
       "C:\\Program Files\\VST3\\Varnel.vst3",
       "C:\\Program Files"},
      {"without PROGRAMFILES that folder is not walked",
       {"C:\\Program Files\\VST3\\Varnel.vst3"},
       "varnel",
       Json::array({target("Varnel.vst3")}),
       std::nullopt},
      {"targets of other platforms are not probed",
       {standard},
       "varnel",
       Json::array({target("Varnel.vst3", Json::array({"VST3"}), nullptr, "macos-universal"),
                    target("Varnel.vst3", Json::array({"VST3"}), nullptr, "Windows-x64")}),
       std::nullopt},
      {"a second target answers when the first finds nothing",
       {in_vst3("Varnel Pro.vst3")},
       "varnel",
       Json::array({target("Missing.vst3"), target("Varnel Pro.vst3")}),
       in_vst3("Varnel Pro.vst3")},
      {"no targets, not installed", {standard}, "varnel", Json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties both drives, since a bundle left from an earlier row could answer for this one.
    for (const char* drive : {"drive_c", "drive_d"}) {
      fs::remove_all(prefix_.path / drive);
      fs::create_directories(prefix_.path / drive);
    }
    // Set or unset for this row alone; the earlier state returns at the end of the loop body.
    testing::ScopedEnv program("PROGRAMFILES", c.program_files);
    for (const auto& path : c.bundles) bundle(path);

    auto answer = scan(c.id, c.targets);
    EXPECT_EQ(answer.path, c.path);
    // Installed and path must agree: a path is present exactly when the product counts as found.
    EXPECT_EQ(answer.installed, c.path.has_value());
    EXPECT_TRUE(answer.problems.empty());
    // Nothing found also means no version and no format, not empty texts.
    if (!c.path) {
      EXPECT_EQ(answer.version, std::nullopt);
      EXPECT_EQ(answer.format, std::nullopt);
    }
  }
}

// Windows opens a name of dots and spaces alone as the folder itself (it drops them from the
// end of a name), and a ':' as a data stream or a drive: none is a bundle in the folder.
TEST_F(ScannerTest, OnlyAPlainFileNameIsLookedForInTheStandardFolder) {
  // Blanks and dots are judged across the whole name, but an accepted name is used unchanged: "
  // Varnel.vst3 " keeps its outer spaces. "...Varnel" and ".vst3" pass because something other
  // than dots and spaces remains, while ". ." leaves nothing.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Varnel.vst3", in_vst3("Varnel.vst3")},
      {" Varnel.vst3 ", in_vst3(" Varnel.vst3 ")},
      {"...Varnel", in_vst3("...Varnel")},
      {".vst3", in_vst3(".vst3")},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {". .", std::nullopt},
      {".. .", std::nullopt},
      {"...", std::nullopt},
      {" . . ", std::nullopt},
      {"Varnel.vst3::$DATA", std::nullopt},
      {"Varnel.vst3:Zone.Identifier", std::nullopt},
      {"D:", std::nullopt},
      {"Vendor\\Varnel.vst3", std::nullopt},
      {"Vendor/", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    // The quotes make blank names visible in a failure message.
    EXPECT_EQ(standard_folder_candidate(name), expected) << '"' << name << '"';
  }
}

TEST_F(ScannerTest, AcceptedNamesFollowFormatsAndCatalogueIds) {
  auto names = [](std::string id, Json target_json) {
    auto target = decode_install_target(target_json, "target").value();
    auto list = accepted_bundle_names(id, target);
    // Sorted so that the comparison does not depend on the order in which names are produced.
    std::sort(list.begin(), list.end());
    return list;
  };
  using Names = std::vector<std::string>;
  // The id adds two further stems to the bundle's own, and two formats give two endings, hence six
  // names, in lower case for matching.
  EXPECT_EQ(names("varnel", target("Varnel.vst3", Json::array({"VST3", "Standalone"}))),
            (Names{"varnel.app", "varnel.vst3", "varnelnative.app", "varnelnative.vst3",
                   "varnelwebview.app", "varnelwebview.vst3"}));
  // The bundle name is trimmed here, unlike in the direct candidate. "au" counts in lower case and
  // gives ".component"; "AAX" adds no ending.
  EXPECT_EQ(names("varnel", target(" Varnel.vst3 ", Json::array({"vst3", "au", "AAX"}))),
            (Names{"varnel.component", "varnel.vst3", "varnelnative.component", "varnelnative.vst3",
                   "varnelwebview.component", "varnelwebview.vst3"}));
  // Just the last ending is taken off, so the dot inside "Other.Suite" survives.
  EXPECT_EQ(names("other", target("Other.Suite.VST3", Json::array({"VST3"}))),
            (Names{"other.suite.vst3"}));
  // With no formats listed, ".vst3" is still accepted.
  EXPECT_EQ(names("tamsen", target("Tamsen.vst3", Json::array())), (Names{"tamsen.vst3"}));
  // A name that is all ending stays as it is and does not become ".vst3.vst3".
  EXPECT_EQ(names("quillo", target(".vst3", Json::array({"VST3"}))), (Names{".vst3"}));
  // A blank bundle name gives an empty list, so the walk has nothing to match.
  EXPECT_EQ(names("brevik", target(" \t ", Json::array({"VST3"}))), Names{});
}

TEST_F(ScannerTest, SearchRootsFromTheEnvironment) {
  auto roots = [](Json target_json) {
    return search_roots(decode_install_target(target_json, "target").value());
  };
  using Roots = std::vector<std::string>;
  EXPECT_EQ(roots(target("Varnel.vst3")), (Roots{kVst3}));
  // The folder holding the manifest's path comes before the standard one, which decides who wins
  // when both contain a match.
  EXPECT_EQ(roots(target("Varnel.vst3", Json::array({"VST3"}), "D:\\P\\Varnel.vst3")),
            (Roots{"D:\\P", kVst3}));

  // A variable's value is tried with "\VST3" and with "\Common Files\VST3" after it, which
  // explains the doubled "Common Files" in the expected list.
  testing::ScopedEnv common("COMMONPROGRAMFILES", "C:\\Program Files\\Common Files");
  testing::ScopedEnv program("PROGRAMFILES", "C:/Program Files");
  // PROGRAMFILES with a forward slash leads to the same folder as the manifest's path, and that
  // folder is listed once, in its first place.
  EXPECT_EQ(roots(target("Varnel.vst3", Json::array({"VST3"}), "C:\\Program Files\\VST3\\V.vst3")),
            (Roots{"C:\\Program Files\\VST3", kVst3,
                   "C:\\Program Files\\Common Files\\Common Files\\VST3"}));

  // The byte 0xff is never valid in UTF-8. The unreadable value is passed over and the roots from
  // the other variable remain.
  testing::ScopedEnv bad("PROGRAMFILES", "C:\\Progr\xff");
  EXPECT_EQ(roots(target("Varnel.vst3")),
            (Roots{kVst3, "C:\\Program Files\\Common Files\\Common Files\\VST3"}));
}

TEST_F(ScannerTest, OnlyTheFirst64MatchesOfARootAreTried) {
  // Matching entries that lead nowhere (dangling links) fill the found list; the one real
  // bundle counts only when it is met among the first 64.
  auto root = native(kVst3);
  // Seventy is enough to have entries on both sides of the limit of 64.
  for (int i = 0; i < 70; ++i) {
    auto folder = root / ("vendor" + std::to_string(i));
    fs::create_directories(folder);
    fs::create_symlink(prefix_.path / "nowhere", folder / "Varnel.vst3");
  }
  // A directory is listed in no promised order, so vendor63 need not be the 64th. The order is
  // read after every folder exists, and it is what the positions below refer to.
  std::vector<fs::path> order;
  for (const auto& entry : fs::directory_iterator(root)) order.push_back(entry.path());
  // Changes just the inside of one vendor folder, which leaves the root's own entries, and so the
  // recorded order, alone.
  auto make_real = [](const fs::path& folder) {
    fs::remove(folder / "Varnel.vst3");
    fs::create_directory(folder / "Varnel.vst3");
  };
  // Puts the dangling link back, so the next probe again has a single real bundle.
  auto restore = [&](const fs::path& folder) {
    fs::remove(folder / "Varnel.vst3");
    fs::create_symlink(prefix_.path / "nowhere", folder / "Varnel.vst3");
  };
  // No bundle has this name, so the direct candidate fails and the walk has to find "Varnel.vst3"
  // through the names the id adds.
  Json targets = Json::array({target("Varnel Suite.vst3", Json::array({"VST3"}))});
  auto probe = [&] { return found("varnel", targets); };

  // Index 64 is the 65th match, one past the limit, so the real bundle is not reached.
  make_real(order[64]);
  EXPECT_EQ(probe(), std::nullopt);
  restore(order[64]);
  // Index 63 is the 64th match, the last one tried.
  make_real(order[63]);
  EXPECT_EQ(probe(), in_vst3(order[63].filename().string() + "\\Varnel.vst3"));
}

TEST_F(ScannerTest, FormatFollowsThePathAndTheExactStandaloneFormat) {
  struct Case {
    std::string path;
    Json formats;
    std::string format;
  };
  // The ending of the path decides, in any letter case: ".component" gives AU even if the target
  // lists just Standalone. ".app" gives Standalone when that exact spelling is listed, so
  // "standalone" falls through to VST3, as does a path with no ending.
  const Case cases[] = {
      {"D:\\P\\Varnel.COMPONENT", Json::array({"AU"}), "AU"},
      {"D:\\P\\Varnel.component", Json::array({"Standalone"}), "AU"},
      {"D:\\P\\Varnel.App", Json::array({"Standalone"}), "Standalone"},
      {"D:\\P\\Varnel.app", Json::array({"standalone"}), "VST3"},
      {"D:\\P\\Varnel.vst3", Json::array({"AU", "Standalone"}), "VST3"},
      {"D:\\P\\Varnel", Json::array(), "VST3"},
  };
  for (const auto& c : cases) {
    bundle(c.path);
    // The case's path is passed as the manifest's path, so it is found directly although the
    // bundle name differs.
    auto answer = scan("varnel", Json::array({target("Varnel.vst3", c.formats, c.path)}));
    EXPECT_EQ(answer.format, c.format) << c.path;
  }
}

TEST_F(ScannerTest, VersionFromModuleInfoThenInfoPlist) {
  // CFBundleName comes first so that taking the first string would answer "Varnel". The line break
  // after the key and the blanks around the number must be skipped too.
  const std::string plist =
      "<plist><dict><key>CFBundleName</key><string>Varnel</string>"
      "<key>CFBundleShortVersionString</key>\n<string> 2.0.1\t</string></dict></plist>";
  struct Case {
    std::string name;
    // No value means the file is not written at all, which differs from a file with blank content.
    std::optional<std::string> module_info;
    std::optional<std::string> info_plist;
    std::optional<std::string> version;
  };
  // Where a plist is supplied, "2.0.1" shows that moduleinfo.json was turned down and "1.2.3" that
  // it was used. The oversized row is valid JSON followed by spaces, so its length alone can
  // refuse it. The binary row gives its length, 5, because the text starts with a zero byte that
  // would otherwise end it. The 200000 brackets would exhaust the stack of a parser that calls
  // itself per level. A blank plist string gives an empty version, while a missing key or closing
  // tag gives none.
  const Case cases[] = {
      {"trimmed moduleinfo version", R"({"Name":"Varnel","Version":"  1.2.3 "} )", plist, "1.2.3"},
      {"blank version falls back", R"({"Version":"  "})", plist, "2.0.1"},
      {"numeric version falls back", R"({"Version":1.2})", plist, "2.0.1"},
      {"nested version does not count", R"({"Info":{"Version":"9"}})", plist, "2.0.1"},
      {"not an object", R"(["Version","1.0"])", plist, "2.0.1"},
      {"trailing comma is not strict JSON", R"({"Version":"1.0",})", plist, "2.0.1"},
      {"comments are not strict JSON", "{\"Version\":\"1.0\"} // c", plist, "2.0.1"},
      {"byte order mark", "\xEF\xBB\xBF{\"Version\":\"1.0\"}", plist, "2.0.1"},
      {"binary moduleinfo", std::string("\0\xff\xfe{\x01", 5), plist, "2.0.1"},
      {"deep nesting", std::string(200000, '['), plist, "2.0.1"},
      {"over the size limit", "{\"Version\":\"1.0\"}" + std::string(kBundleFileLimit, ' '), plist,
       "2.0.1"},
      {"blank plist string", std::nullopt,
       "<key>CFBundleShortVersionString</key><string>  </string>", ""},
      {"plist without the key", std::nullopt, "<key>CFBundleVersion</key><string>7</string>",
       std::nullopt},
      {"plist without a closing string", std::nullopt,
       "<key>CFBundleShortVersionString</key><string>1.0", std::nullopt},
      {"plist that is not UTF-8", std::nullopt,
       "<key>CFBundleShortVersionString</key><string>1.0</string>\xff", std::nullopt},
      {"no files", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so no file from the row before can supply the version.
    testing::TempDir dir;
    auto bundle_path = dir.path / "Varnel.vst3";
    fs::create_directories(bundle_path / "Contents" / "Resources");
    if (c.module_info)
      testing::write_file(bundle_path / "Contents" / "Resources" / "moduleinfo.json",
                          *c.module_info);
    if (c.info_plist) testing::write_file(bundle_path / "Contents" / "Info.plist", *c.info_plist);
    EXPECT_EQ(read_bundle_version(bundle_path), c.version) << c.name;
  }
}

TEST_F(ScannerTest, AnsweredVersionAndASingleFileAsBundle) {
  auto path = in_vst3("Varnel.vst3");
  // Also brings the bundle folder itself into being, so no separate call to bundle() is needed.
  testing::write_file(native(path) / "Contents" / "Resources" / "moduleinfo.json",
                      R"({"Version":"1.0.13"})");
  auto answer = scan("varnel", Json::array({target("Varnel.vst3")}));
  EXPECT_EQ(encode(answer), (Json{{"productId", "varnel"},
                                  {"installed", true},
                                  {"version", "1.0.13"},
                                  {"path", path},
                                  {"format", "VST3"},
                                  {"problems", Json::array()}}));

  // A plain file under the bundle's name counts as installed; with no folder inside to read, its
  // version stays empty.
  testing::write_file(native(in_vst3("Quillo.vst3")), "not a folder");
  auto single = scan("quillo", Json::array({target("Quillo.vst3")}));
  EXPECT_TRUE(single.installed);
  EXPECT_EQ(single.path, in_vst3("Quillo.vst3"));
  EXPECT_EQ(single.version, std::nullopt);
}

TEST_F(ScannerTest, ThroughHubctl) {
  bundle(in_vst3("Brevik.vst3"));
  Json brevik_target = target("Brevik.vst3");
  // Adds an installer kind, and the product below a name and tagline, none of which the scan
  // needs: the second product does without them.
  brevik_target["installerKind"] = "exe";
  Json products = Json::array({
      {{"id", "brevik"},
       {"name", "Brevik"},
       {"tagline", "Tape"},
       {"installTargets", Json::array({brevik_target})}},
      {{"id", "tamsen"}, {"installTargets", Json::array()}},
  });
  // Runs in a separate process, which can reach this prefix because the fixture has set
  // WINEPREFIX.
  auto result = testing::run_hubctl("scan_installed_products", {{"products", products}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Results come in the order of the products sent, and a product with no targets still gets its
  // own entry.
  EXPECT_EQ(
      Json::parse(result.out),
      Json::parse(
          R"([{"productId":"brevik","installed":true,"version":null,)"
          R"("path":"C:\\Program Files\\Common Files\\VST3\\Brevik.vst3","format":"VST3","problems":[]},)"
          R"({"productId":"tamsen","installed":false,"version":null,"path":null,"format":null,"problems":[]}])"));

  // One product that cannot be decoded refuses the whole command: brevik is still valid, yet the
  // exit code is 1 and the error names the argument.
  products[1].erase("installTargets");
  auto refused = testing::run_hubctl("scan_installed_products", {{"products", products}});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("invalid args `products` for command `scan_installed_products`"),
            std::string::npos)
      << refused.err;
}

}  // namespace
}  // namespace hub
