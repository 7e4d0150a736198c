// Installing from a bundle: what read_bundle refuses as a whole, what it marks per release, and
// that the copy in the download folder, checked against the verified manifest, is what runs.
#include <gtest/gtest.h>

#include "bundle/bundle_commands.h"
#include "bundle/bundle_reader.h"
#include "bundle_fixture.h"
#include "commands/capability.h"
#include "commands/register.h"
#include "crypto/manifest_trust.h"
#include "test_support.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
using testing::kQuillo;
using testing::kVarnel;

// Gives each test a home folder of its own and a command table with a window behind it. Some tests
// call read_bundle directly through read(), others go through the dispatcher as the page does.
// Member order matters: the environment variables and bundle_ take their paths from home_, and the
// dispatcher is built from table_ and workers_, so those come first.
class BundleReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(register_hub_commands(table_));
    // The tests name the folder to be chosen through an environment variable, see open_bundle.
    ASSERT_TRUE(bundle::register_choose_folder(table_, nullptr));
    window_->capability = main_window_capability();
    window_->channels = sink_;
  }

  ErrorOr<bundle::ReadBundle> read() {
    return bundle::read_bundle(bundle_, check_release_manifest);
  }
  // Success becomes the word "read", so one string comparison covers both outcomes.
  std::string read_error() {
    auto read_back = read();
    return read_back ? std::string("read") : read_back.error().message();
  }
  Json index() { return Json::parse(testing::read_file(bundle_ / "halvane-bundle.json")); }
  // Rewrites only the index. The manifest keeps its signature, so an edited index can still belong
  // to a bundle that reads.
  void write_index(const Json& index) {
    testing::write_file(bundle_ / "halvane-bundle.json", index.dump());
  }

  testing::Answer call(const std::string& name, Json args) {
    return testing::call(dispatcher_, window_, name, std::move(args));
  }
  // The page's road: choose the folder, read it.
  Json open_bundle() {
    // Set for this helper alone; from here on the commands name the folder by its rid, not by its
    // path.
    testing::ScopedEnv chosen("HALVANE_HUB_TEST_CHOOSE_FOLDER", bundle_.string());
    auto folder = call("choose_folder", {{"purpose", "import"}});
    // EXPECT and not ASSERT: a fatal assertion needs a function returning void, and this one
    // returns the rid.
    EXPECT_TRUE(folder.ok) << folder.error;
    EXPECT_EQ(folder.value["path"], bundle_.string());
    auto read_back = call("read_bundle", {{"folder", folder.value["rid"]}});
    EXPECT_TRUE(read_back.ok) << read_back.error;
    return folder.value["rid"];
  }
  fs::path downloads() const { return home_.path / "Downloads" / "Halvane" / "Hub"; }

  testing::TempDir home_;
  testing::ScopedEnv home_env_{"HOME", home_.path.string()};
  testing::ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_.path / ".config").string()};
  fs::path bundle_ = home_.path / "stick" / "bundle";
  CommandTable table_;
  WorkerPool workers_{2};
  Dispatcher dispatcher_{table_, workers_};
  std::shared_ptr<WindowContext> window_ = std::make_shared<WindowContext>();
  std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
};

TEST_F(BundleReadTest, RefusesTheWholeBundleForWhatBreaksItsTrust) {
  using Spoil = std::function<void(const fs::path&)>;
  // Changes the manifest without signing it again, so the old signature no longer covers what is
  // written.
  auto edit_manifest = [](const fs::path& folder, const std::function<void(Json&)>& edit) {
    auto manifest = Json::parse(testing::read_file(folder / "release-manifest.json"));
    edit(manifest);
    testing::write_file(folder / "release-manifest.json", manifest.dump());
  };
  // Entry 1 is Quillo, because the loop below writes the bundle as {kVarnel, kQuillo}.
  auto set_file = [](const fs::path& folder, const std::string& file) {
    auto index = Json::parse(testing::read_file(folder / "halvane-bundle.json"));
    index["releases"][1]["file"] = file;
    testing::write_file(folder / "halvane-bundle.json", index.dump());
  };
  const std::string outside = "The bundle names a file outside its installers folder: ";
  // Each row damages a sound bundle in one way and gives the full message expected for it.
  const std::pair<Spoil, std::string> cases[] = {
      {[](const fs::path& f) { fs::remove(f / "halvane-bundle.json"); },
       "No Halvane Hub bundle in this folder: halvane-bundle.json is missing"},
      {[](const fs::path& f) { testing::write_file(f / "halvane-bundle.json", "{\"format\":1,"); },
       "This bundle's halvane-bundle.json is damaged: it is not JSON"},
      {[](const fs::path& f) {
         // This index has no releases at all, yet the message wanted is the one about a newer
         // bundle: the format number has to be judged before the rest is required.
         testing::write_file(f / "halvane-bundle.json", R"({"format":2,"created":"x"})");
       },
       std::string(bundle::kNewerBundle)},
      {[](const fs::path& f) { fs::remove(f / "release-manifest.json"); },
       "This bundle's release-manifest.json is missing"},
      {[&](const fs::path& f) { edit_manifest(f, [](Json& m) { m.erase("signature"); }); },
       std::string(kSignatureRequired)},
      {[&](const fs::path& f) {
         // Sixty-four hex digits keep the digest well formed, so it is the signature that fails
         // and not the shape of the field.
         edit_manifest(f, [](Json& m) { m["releases"][0]["sha256"] = std::string(64, 'a'); });
       },
       std::string(kSignatureVerificationFailed)},
      {[&](const fs::path& f) { set_file(f, "/tmp/Quillo_2.1.0.exe"); },
       outside + "/tmp/Quillo_2.1.0.exe"},
      {[&](const fs::path& f) { set_file(f, "installers/../release-manifest.json"); },
       outside + "installers/../release-manifest.json"},
      {[](const fs::path& f) {
         // The name in the index still lies inside installers, but the file is now a link to
         // something outside it. Comparing path text alone would let this through.
         fs::remove(f / "installers" / "Quillo_2.1.0.exe");
         fs::create_symlink(f / "release-manifest.json", f / "installers" / "Quillo_2.1.0.exe");
       },
       outside + "installers/Quillo_2.1.0.exe"},
      {[](const fs::path& f) {
         // Here the folder itself is the link. The message names Varnel because it is the first
         // release in the index and its path already leads elsewhere.
         fs::rename(f / "installers", f / "elsewhere");
         fs::create_directory_symlink(f / "elsewhere", f / "installers");
       },
       outside + "installers/Varnel_v1.0.13_setup.exe"},
  };
  for (const auto& [spoil, error] : cases) {
    // Links left by one row must not reach the next: writing Quillo's installer again could
    // otherwise go through the link into another file.
    fs::remove_all(bundle_);
    testing::write_bundle(bundle_, {kVarnel, kQuillo});
    // Proves that the bundle reads before it is spoiled, so the error below comes from the row's
    // own damage.
    ASSERT_EQ(read_error(), "read");
    spoil(bundle_);
    EXPECT_EQ(read_error(), error);
  }
}

TEST_F(BundleReadTest, MarksEachReleaseThatCannotBeInstalledHere) {
  // Listed in the manifest like the others, but for another platform than the windows-x64 this
  // computer counts as.
  testing::BundledRelease brevik{.product_id = "brevik",
                                 .version = "0.9.0",
                                 .platform = "macos-universal",
                                 .file = "Brevik.pkg",
                                 .bytes = "brevik"};
  testing::write_bundle(bundle_, {kVarnel, kQuillo, brevik});
  // Removed after the bundle was written, so index and manifest both still list Quillo.
  fs::remove(bundle_ / "installers" / kQuillo.file);
  // An entry the manifest does not list, claiming a digest and size of its own.
  auto edited = index();
  // Digest and size fit Varnel's real bytes, which leaves the unlisted version as the reason to
  // mark this entry.
  auto stray = testing::index_entry(kVarnel);
  stray["version"] = "1.0.14";
  stray["sha256"] = testing::hex_sha256(kVarnel.bytes);
  stray["sizeBytes"] = kVarnel.bytes.size();
  edited["releases"].push_back(stray);
  // A wrong digest for a release that is otherwise in order; it must neither mark the release nor
  // show up in the answer.
  edited["releases"][0]["sha256"] = std::string(64, 'b');
  write_index(edited);

  auto bundle = read();
  // Three of the four releases cannot be installed, and still the read as a whole succeeds.
  ASSERT_TRUE(bundle) << bundle.error().message();
  auto answer = bundle::encode(*bundle);
  EXPECT_EQ(answer["created"], "2026-05-22T10:00:00Z");
  // Three here against four releases below: the stray entry went into the index and not into the
  // manifest.
  EXPECT_EQ(answer["manifest"]["releases"].size(), 3u);
  const auto& releases = answer["releases"];
  ASSERT_EQ(releases.size(), 4u);
  EXPECT_EQ(releases[0]["problem"], nullptr);
  // Digest and size come from the manifest, never from the index.
  EXPECT_EQ(releases[0]["sha256"], testing::hex_sha256(kVarnel.bytes));
  EXPECT_EQ(releases[0]["sizeBytes"], kVarnel.bytes.size());
  EXPECT_EQ(releases[0]["file"], "installers/Varnel_v1.0.13_setup.exe");
  EXPECT_EQ(releases[1]["problem"], "installers/Quillo_2.1.0.exe is missing from the bundle");
  EXPECT_EQ(releases[2]["problem"],
            "Brevik 0.9.0 in this bundle is for macos-universal, not for this computer "
            "(windows-x64)");
  EXPECT_EQ(releases[3]["problem"], "Varnel 1.0.14 is not in the bundle's release manifest");
  // With no manifest entry there is no source for digest and size, so both stay null although the
  // index claims values.
  EXPECT_EQ(releases[3]["sha256"], nullptr);
  EXPECT_EQ(releases[3]["sizeBytes"], nullptr);
}

TEST_F(BundleReadTest, TheCopyIsCheckedAndIsWhatRuns) {
  testing::write_bundle(bundle_, {kVarnel, kQuillo});
  auto rid = open_bundle();
  // The number 4 names the progress channel and comes back in the end marker checked below.
  auto copy = call("copy_bundle_installer", {{"folder", rid},
                                             {"productId", "varnel"},
                                             {"version", "1.0.13"},
                                             {"onProgress", {{"__channel__", 4}}}});
  ASSERT_TRUE(copy.ok) << copy.error;
  auto copied = downloads() / kVarnel.file;
  EXPECT_EQ(copy.value["path"], copied.string());
  EXPECT_EQ(copy.value["sha256"], testing::hex_sha256(kVarnel.bytes));
  EXPECT_EQ(copy.value["sizeBytes"], kVarnel.bytes.size());
  EXPECT_EQ(testing::read_file(copied), kVarnel.bytes);
  {
    // Hold the sink's mutex while its events are read. The block ends the hold before further
    // commands run.
    std::scoped_lock lock(sink_->mutex);
    // The whole file as the last message, then the end marker.
    const auto& events = sink_->events;
    ASSERT_GE(events.size(), 2u);
    const auto size = kVarnel.bytes.size();
    EXPECT_EQ(events[events.size() - 2]["message"], (Json{{"received", size}, {"total", size}}));
    // The marker's number equals the count of messages before it: after three messages, numbered 0
    // to 2, it is 3.
    EXPECT_EQ(events.back(), (Json{{"channel", 4}, {"end", events.size() - 1}}));
  }

  // Swapped on the stick after the bundle was read: the copy is refused and nothing is written.
  testing::write_file(bundle_ / "installers" / kQuillo.file,
                      "quillo installer 2.1.0, A little longer");
  auto swapped = call("copy_bundle_installer",
                      {{"folder", rid}, {"productId", "quillo"}, {"version", "2.1.0"}});
  ASSERT_FALSE(swapped.ok);
  // The second digest is that of the swapped bytes, so the copy must hash what lies on the stick
  // now and compare it with the manifest read earlier.
  EXPECT_EQ(swapped.error, "Checksum mismatch for quillo 2.1.0. Expected " +
                               testing::hex_sha256(kQuillo.bytes) + ", got " +
                               testing::hex_sha256("quillo installer 2.1.0, A little longer"));
  // Of another size, and replaced by a link after the read.
  testing::write_file(bundle_ / "installers" / kQuillo.file, "short");
  // Only the start is compared; what the message says it got is left open for a file of another
  // size.
  EXPECT_TRUE(call("copy_bundle_installer",
                   {{"folder", rid}, {"productId", "quillo"}, {"version", "2.1.0"}})
                  .error.starts_with("Checksum mismatch for quillo 2.1.0. Expected "));
  // The old file has to go first, as create_symlink fails when the name is taken.
  fs::remove(bundle_ / "installers" / kQuillo.file);
  // The link leads to a complete installer, so the refusal rests on where it points and not on a
  // file that cannot be read.
  fs::create_symlink(copied, bundle_ / "installers" / kQuillo.file);
  EXPECT_EQ(call("copy_bundle_installer",
                 {{"folder", rid}, {"productId", "quillo"}, {"version", "2.1.0"}})
                .error,
            "The bundle names a file outside its installers folder: installers/Quillo_2.1.0.exe");
  // The first copy is still there alone: none of the three refused ones left a file, not even a
  // partial one.
  EXPECT_EQ(testing::tree(downloads()), std::vector<std::string>{kVarnel.file});
}

TEST_F(BundleReadTest, CopiesOnlyFromAFolderReadForImportAndStopsWhenCancelled) {
  testing::write_bundle(bundle_, {kVarnel});
  testing::ScopedEnv chosen("HALVANE_HUB_TEST_CHOOSE_FOLDER", bundle_.string());
  // Both handles name the same folder, so the different answers below come from the purpose each
  // was chosen for.
  auto exporting = call("choose_folder", {{"purpose", "export"}});
  auto importing = call("choose_folder", {{"purpose", "import"}});
  ASSERT_TRUE(exporting.ok && importing.ok);
  Json copy_args = {{"productId", "varnel"}, {"version", "1.0.13"}};
  copy_args["folder"] = exporting.value["rid"];
  EXPECT_EQ(call("copy_bundle_installer", copy_args).error,
            "bundle folder " + exporting.value["rid"].dump() + " was chosen to save into");
  // The right purpose is not enough: read_bundle must have run on this handle, since the copy is
  // checked against the manifest it verified.
  copy_args["folder"] = importing.value["rid"];
  EXPECT_EQ(call("copy_bundle_installer", copy_args).error,
            "read_bundle has not read this folder yet");
  ASSERT_TRUE(call("read_bundle", {{"folder", importing.value["rid"]}}).ok);
  // Handles for downloads serve copies too. This one is cancelled before the copy starts, which
  // must stop it just as well.
  auto cancel = call("new_download_handle", Json::object()).value;
  ASSERT_TRUE(call("cancel_download", {{"rid", cancel}}).ok);
  copy_args["rid"] = cancel;
  EXPECT_EQ(call("copy_bundle_installer", copy_args).error, "Download cancelled");
  // Left in the arguments, the cancelled handle could answer in place of the version check.
  copy_args.erase("rid");
  // The product is in the bundle but this version is not, so a match on the product alone must not
  // be enough.
  copy_args["version"] = "1.0.12";
  EXPECT_EQ(call("copy_bundle_installer", copy_args).error, "varnel 1.0.12 is not in this bundle");
  EXPECT_EQ(
      call("choose_folder", {{"purpose", "save"}}).error,
      "invalid args `purpose` for command `choose_folder`: expected \"export\" or \"import\"");
  // Not one of the refusals above may create the download folder, even empty.
  EXPECT_FALSE(fs::exists(downloads()));
}

}  // namespace
}  // namespace hub
