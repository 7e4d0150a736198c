// Installing from a bundle: what read_bundle refuses as a whole, what it marks per release, and
// that the copy in the download folder, checked against the verified manifest, is what runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bundle/bundle_commands.h"
#include "bundle/bundle_copy.h"
#include "bundle/bundle_reader.h"
#include "bundle_fixture.h"
#include "commands/capability.h"
#include "commands/register.h"
#include "crypto/manifest_trust.h"
#include "crypto/sha256.h"
#include "test_support.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
using testing::kQuillo;
using testing::kVarnel;

// Counts what it is given to hash, so a test sees that a file was refused unread.
struct CountingSha256 : Sha256 {
  // The counter belongs to the caller and must outlive the hasher. Several hashers may share one
  // counter, while each has its own inner hash.
  explicit CountingSha256(std::size_t& hashed) : hashed(hashed) {}
  void update(std::string_view bytes) override {
    hashed += bytes.size();
    inner->update(bytes);
  }
  std::string finish_hex() override { return inner->finish_hex(); }
  std::size_t& hashed;
  std::unique_ptr<Sha256> inner = make_sha256();
};

// Fixture with a home folder of its own, a bundle path inside it and a dispatcher with the hub's
// commands. Tests either call the bundle functions directly through read() or go through the
// commands as the page does. The members depend on their order: the environment and bundle_ are
// built from home_.path, and dispatcher_ from table_ and workers_.
class BundleReadTest : public ::testing::Test {
 protected:
  // The commands are registered after dispatcher_ was built from table_, so the dispatcher has to
  // see the same table and not an earlier state of it. The folder choice is answered through
  // HALVANE_HUB_TEST_CHOOSE_FOLDER, which the tests set themselves.
  void SetUp() override {
    ASSERT_TRUE(register_hub_commands(table_));
    ASSERT_TRUE(bundle::register_choose_folder(table_, nullptr));
    window_->capability = main_window_capability();
    window_->channels = sink_;
  }

  // Reads without the dispatcher but with the real manifest check, so signature failures show up
  // here too.
  ErrorOr<bundle::ReadBundle> read() {
    return bundle::read_bundle(bundle_, check_release_manifest);
  }
  // Success becomes the text "read", so a table of cases can expect success or a message with the
  // same comparison.
  std::string read_error() {
    auto read_back = read();
    return read_back ? std::string("read") : read_back.error().message();
  }
  Json index() { return Json::parse(testing::read_file(bundle_ / "halvane-bundle.json")); }
  // Rewriting the index leaves the manifest and its signature untouched, so a test can make the
  // two disagree without causing a signature failure.
  void write_index(const Json& index) {
    testing::write_file(bundle_ / "halvane-bundle.json", index.dump());
  }

  testing::Answer call(const std::string& name, Json args) {
    return testing::call(dispatcher_, window_, name, std::move(args));
  }
  // The page's road: choose the folder, read it.
  Json open_bundle() {
    // The variable is set until this method returns. Later calls rely on the returned rid and not
    // on the variable. The checks are EXPECT because ASSERT needs a function that returns void.
    testing::ScopedEnv chosen("HALVANE_HUB_TEST_CHOOSE_FOLDER", bundle_.string());
    auto folder = call("choose_folder", {{"purpose", "import"}});
    EXPECT_TRUE(folder.ok) << folder.error;
    EXPECT_EQ(folder.value["path"], bundle_.string());
    auto read_back = call("read_bundle", {{"folder", folder.value["rid"]}});
    EXPECT_TRUE(read_back.ok) << read_back.error;
    return folder.value["rid"];
  }
  // Lies under the HOME that home_env_ sets, so the copy command and the direct calls to
  // copy_installer are checked against the same folder.
  fs::path downloads() const { return home_.path / "Downloads" / "Halvane" / "Hub"; }
  // Each call of sha256 makes a new hasher, and all of them add to hashed_. The lambda holds this,
  // so the services must not outlive the fixture. Copying from a bundle needs no fetcher.
  InstallerDownloadServices counting_services() {
    return {.fetcher = nullptr,
            .sha256 = [this] { return std::make_unique<CountingSha256>(hashed_); },
            .writes = nullptr};
  }

  // Bytes hashed over the whole test; it is not reset between the cases of a loop.
  std::size_t hashed_ = 0;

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
  // Changes the manifest but signs nothing again, so an edit to signed content leaves the old
  // signature in place.
  auto edit_manifest = [](const fs::path& folder, const std::function<void(Json&)>& edit) {
    auto manifest = Json::parse(testing::read_file(folder / "release-manifest.json"));
    edit(manifest);
    testing::write_file(folder / "release-manifest.json", manifest.dump());
  };
  // Entry 1 is Quillo, because the loop below writes the bundle as Varnel, then Quillo.
  auto set_file = [](const fs::path& folder, const std::string& file) {
    auto index = Json::parse(testing::read_file(folder / "halvane-bundle.json"));
    index["releases"][1]["file"] = file;
    testing::write_file(folder / "halvane-bundle.json", index.dump());
  };
  const std::string outside = "The bundle names a file outside its installers folder: ";
  const std::pair<Spoil, std::string> cases[] = {
      {[](const fs::path& f) { fs::remove(f / "halvane-bundle.json"); },
       "No Halvane Hub bundle in this folder: halvane-bundle.json is missing"},
      {[](const fs::path& f) { testing::write_file(f / "halvane-bundle.json", "{\"format\":1,"); },
       "This bundle's halvane-bundle.json is damaged: it is not JSON"},
      {[](const fs::path& f) {
         testing::write_file(f / "halvane-bundle.json", R"({"format":2,"created":"x"})");
       },
       std::string(bundle::kNewerBundle)},
      {[](const fs::path& f) { fs::remove(f / "release-manifest.json"); },
       "This bundle's release-manifest.json is missing"},
      {[&](const fs::path& f) { edit_manifest(f, [](Json& m) { m.erase("signature"); }); },
       std::string(kSignatureRequired)},
      {[&](const fs::path& f) {
         // The digest still has the right form, 64 hex digits, so it is the signature that has to
         // catch the change.
         edit_manifest(f, [](Json& m) { m["releases"][0]["sha256"] = std::string(64, 'a'); });
       },
       std::string(kSignatureVerificationFailed)},
      {[&](const fs::path& f) { set_file(f, "/tmp/Quillo_2.1.0.exe"); },
       outside + "/tmp/Quillo_2.1.0.exe"},
      {[&](const fs::path& f) { set_file(f, "installers/../release-manifest.json"); },
       outside + "installers/../release-manifest.json"},
      {[](const fs::path& f) {
         fs::remove(f / "installers" / "Quillo_2.1.0.exe");
         // The link leads to a file of the bundle itself and is refused all the same: being a link
         // is enough, wherever it points.
         fs::create_symlink(f / "release-manifest.json", f / "installers" / "Quillo_2.1.0.exe");
       },
       outside + "installers/Quillo_2.1.0.exe"},
      {[](const fs::path& f) {
         fs::rename(f / "installers", f / "elsewhere");
         // Here the installers folder is the link and the files behind it are real. The message
         // names Varnel, the first release, because its file is the first to be reached through
         // that folder.
         fs::create_directory_symlink(f / "elsewhere", f / "installers");
       },
       outside + "installers/Varnel_v1.0.13_setup.exe"},
  };
  // Each case starts from a fresh bundle that is first shown to read without error, so the message
  // afterwards can come from nothing but the one change.
  for (const auto& [spoil, error] : cases) {
    fs::remove_all(bundle_);
    testing::write_bundle(bundle_, {kVarnel, kQuillo});
    ASSERT_EQ(read_error(), "read");
    spoil(bundle_);
    EXPECT_EQ(read_error(), error);
  }
}

// Each file is opened without following a link and judged from its handle: a link could
// lead to a device or anywhere else, a huge file would fill the memory.
TEST_F(BundleReadTest, ReadsTheIndexAndTheManifestOnlyAsPlainFilesOfBoundedSize) {
  using Spoil = std::function<void(const fs::path&)>;
  // Moves the file out of the bundle and leaves a link to it under the old name. The content stays
  // valid and readable, so the link itself is what gets refused.
  auto linked = [this](const fs::path& f, const std::string& name) {
    fs::copy_file(f / name, home_.path / name, fs::copy_options::overwrite_existing);
    fs::remove(f / name);
    fs::create_symlink(home_.path / name, f / name);
  };
  const std::pair<Spoil, std::string> cases[] = {
      {[&](const fs::path& f) { linked(f, "halvane-bundle.json"); },
       "This bundle's halvane-bundle.json is a link or no plain file"},
      {[&](const fs::path& f) { linked(f, "release-manifest.json"); },
       "This bundle's release-manifest.json is a link or no plain file"},
      {[](const fs::path& f) {
         fs::remove(f / "release-manifest.json");
         fs::create_directory(f / "release-manifest.json");
       },
       "This bundle's release-manifest.json is a link or no plain file"},
      {[](const fs::path& f) { fs::resize_file(f / "release-manifest.json", (16u << 20) + 1); },
       "This bundle's release-manifest.json is larger than 16 MiB"},
      {[](const fs::path& f) {
         auto index = testing::read_file(f / "halvane-bundle.json");
         // Trailing spaces are allowed in JSON, so the index stays valid and the size alone
         // refuses it: 16 MiB of spaces plus the original text is over the limit.
         testing::write_file(f / "halvane-bundle.json", index + std::string(16u << 20, ' '));
       },
       "This bundle's halvane-bundle.json is larger than 16 MiB"},
      {[&](const fs::path& f) {
         fs::rename(f, home_.path / "real");
         // The bundle path now exists but is a plain file, a different case from a folder without
         // an index.
         testing::write_file(f, "not a folder");
       },
       bundle_.string() + " is no folder"},
      // The folder the user chose may be a link to it; what lies inside may not.
      {[&](const fs::path& f) {
         fs::rename(f, home_.path / "real");
         fs::create_directory_symlink(home_.path / "real", f);
       },
       "read"},
  };
  for (const auto& [spoil, error] : cases) {
    fs::remove_all(bundle_);  // a link itself, not what it leads to
    // Two cases rename the bundle to "real". If the folder of the first were still there, the
    // second rename would fail, since a folder cannot replace one that has content.
    fs::remove_all(home_.path / "real");
    testing::write_bundle(bundle_, {kVarnel, kQuillo});
    ASSERT_EQ(read_error(), "read");
    spoil(bundle_);
    EXPECT_EQ(read_error(), error);
  }
}

// Opened without waiting: a pipe with no writer would hold the worker forever.
TEST_F(BundleReadTest, NeverWaitsOnAPipe) {
  testing::write_bundle(bundle_, {kVarnel, kQuillo});
  // mkfifo fails if the name already exists, so the installer has to go first; the same holds for
  // the manifest below.
  fs::remove(bundle_ / "installers" / kQuillo.file);
  ASSERT_EQ(::mkfifo((bundle_ / "installers" / kQuillo.file).c_str(), 0600), 0);
  EXPECT_EQ(read_error(),
            "The bundle names a file outside its installers folder: installers/Quillo_2.1.0.exe");
  fs::remove(bundle_ / "release-manifest.json");
  ASSERT_EQ(::mkfifo((bundle_ / "release-manifest.json").c_str(), 0600), 0);
  // With the pipe gone the installer is merely missing, which marks one release and does not
  // refuse the bundle. The error below can then come from the manifest's pipe alone.
  fs::remove(bundle_ / "installers" / kQuillo.file);
  EXPECT_EQ(read_error(), "This bundle's release-manifest.json is a link or no plain file");
}

// The size comes from the manifest and is compared first: a file of another size is refused
// without hashing it, however large it is.
TEST_F(BundleReadTest, AnInstallerOfAnotherSizeIsRefusedUnread) {
  // Varnel's content is 23 bytes, so the cases are one byte less, one byte more and 2^30 =
  // 1073741824 bytes.
  const auto size = kVarnel.bytes.size();
  const std::pair<std::uint64_t, std::string> cases[] = {
      {size - 1, "a file of 22 bytes, not 23"},
      {size + 1, "a file of 24 bytes, not 23"},
      {std::uint64_t{1} << 30, "a file of 1073741824 bytes, not 23"},
  };
  for (const auto& [stick_size, got] : cases) {
    fs::remove_all(bundle_);
    testing::write_bundle(bundle_, {kVarnel});
    auto bundle = read();
    ASSERT_TRUE(bundle) << bundle.error().message();
    // Resized after the read, so the size has to be compared again when the installer is checked
    // or copied; what read() saw does not count.
    fs::resize_file(bundle_ / "installers" / kVarnel.file, stick_size);  // sparse
    const auto error = "Checksum mismatch for varnel 1.0.13. Expected " +
                       testing::hex_sha256(kVarnel.bytes) + ", got " + got;
    auto services = counting_services();
    // Checking and copying must refuse with the same message, so both are run on the same file.
    auto checked = bundle::check_installer(*bundle, bundle->releases[0], services.sha256);
    EXPECT_EQ(checked ? "checked" : checked.error().message(), error);
    auto copied = bundle::copy_installer(*bundle, bundle->releases[0], downloads(), services);
    EXPECT_EQ(copied ? "copied" : copied.error().message(), error);
    // Zero after both calls and in every round, as the counter carries over from one case to the
    // next.
    EXPECT_EQ(hashed_, 0u) << stick_size;
  }
  // The refusal comes before the download folder is created, not just before the file is written.
  EXPECT_FALSE(fs::exists(downloads()));
}

// The index is unsigned: the signed release names the copy and its kind says how it may be
// named on the stick, since the name decides how the copy is started.
TEST_F(BundleReadTest, TheSignedReleaseNamesTheCopyAndItsKindTheFile) {
  struct Case {
    std::string kind;
    std::string url;
    std::string file;  // on the stick, as the index lists it
    // Empty when the release can be installed; then the copy must succeed too.
    std::optional<std::string> problem;
  };
  // The ending must fit the kind whatever its case, so VARNEL.MSI passes as msi. A name without an
  // ending fits no kind here, and a .cmd file does not pass as exe although Windows would run it.
  const Case cases[] = {
      {"exe", kVarnel.url, "renamed.exe", std::nullopt},
      {"exe", kVarnel.url, "Varnel.cmd",
       "installers/Varnel.cmd in this bundle is not an installer of kind exe"},
      {"msi", "https://downloads.example/v/Varnel.msi", "Varnel.exe",
       "installers/Varnel.exe in this bundle is not an installer of kind msi"},
      {"msi", "https://downloads.example/v/Varnel.msi", "VARNEL.MSI", std::nullopt},
      {"msi", "https://downloads.example/v/Varnel.msi", "Varnel",
       "installers/Varnel in this bundle is not an installer of kind msi"},
  };
  for (const auto& c : cases) {
    fs::remove_all(bundle_);
    // A copy left by an earlier case would break the check that a refused release creates no
    // download folder.
    fs::remove_all(downloads());
    auto varnel = kVarnel;
    varnel.kind = c.kind;
    varnel.url = c.url;
    varnel.file = c.file;
    testing::write_bundle(bundle_, {varnel});
    auto bundle = read();
    ASSERT_TRUE(bundle) << bundle.error().message();
    // The problem is already known from reading, and copy_installer below must refuse with that
    // same text instead of relying on the caller to look at it first.
    EXPECT_EQ(bundle->releases[0].problem, c.problem) << c.file;
    auto copied =
        bundle::copy_installer(*bundle, bundle->releases[0], downloads(), counting_services());
    if (c.problem) {
      EXPECT_EQ(copied ? "copied" : copied.error().message(), *c.problem);
      EXPECT_FALSE(fs::exists(downloads()));
    } else {
      ASSERT_TRUE(copied) << copied.error().message();
      // The expected name is what follows the last slash of the signed url: VARNEL.MSI on the
      // stick becomes Varnel.msi in the download folder, and renamed.exe takes the name from
      // Varnel's url.
      auto url_name = c.url.substr(c.url.rfind('/') + 1);
      // Compares the whole listing, so a temporary file left beside the copy would fail the test
      // as well.
      EXPECT_EQ(testing::tree(downloads()), std::vector<std::string>{url_name}) << c.file;
      EXPECT_EQ(testing::read_file(downloads() / url_name), kVarnel.bytes);
    }
  }
}

// One bundle holds four outcomes: Varnel can be installed, Quillo's file is missing, Brevik is for
// another platform, and a fourth entry is unknown to the manifest. None of them may make the read
// fail as a whole.
TEST_F(BundleReadTest, MarksEachReleaseThatCannotBeInstalledHere) {
  testing::BundledRelease brevik{.product_id = "brevik",
                                 .version = "0.9.0",
                                 .platform = "macos-universal",
                                 .file = "Brevik.pkg",
                                 .bytes = "brevik"};
  testing::write_bundle(bundle_, {kVarnel, kQuillo, brevik});
  fs::remove(bundle_ / "installers" / kQuillo.file);
  // An entry the manifest does not list, claiming a digest and size of its own.
  auto edited = index();
  auto stray = testing::index_entry(kVarnel);
  stray["version"] = "1.0.14";
  stray["sha256"] = testing::hex_sha256(kVarnel.bytes);
  stray["sizeBytes"] = kVarnel.bytes.size();
  edited["releases"].push_back(stray);
  // A false digest for a release that the manifest does list; the answer must still show the
  // signed one and report no problem.
  edited["releases"][0]["sha256"] = std::string(64, 'b');
  write_index(edited);

  auto bundle = read();
  ASSERT_TRUE(bundle) << bundle.error().message();
  auto answer = bundle::encode(*bundle);
  EXPECT_EQ(answer["created"], "2026-05-22T10:00:00Z");
  // The manifest keeps its three releases while the index now lists four, so the answer must
  // follow the index and not the manifest.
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
  // The stray entry claimed a digest and a size, but without a signed release to take them from,
  // both stay null.
  EXPECT_EQ(releases[3]["sha256"], nullptr);
  EXPECT_EQ(releases[3]["sizeBytes"], nullptr);
}

TEST_F(BundleReadTest, TheCopyIsCheckedAndIsWhatRuns) {
  testing::write_bundle(bundle_, {kVarnel, kQuillo});
  // The bundle is read once here. The later calls use this rid, so each change on the stick must
  // be noticed when copying.
  auto rid = open_bundle();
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
    // The sink is filled by the dispatcher's side, possibly on a worker thread, so its events are
    // read under its mutex.
    std::scoped_lock lock(sink_->mutex);
    // The whole file as the last message, then the end marker.
    const auto& events = sink_->events;
    ASSERT_GE(events.size(), 2u);
    const auto size = kVarnel.bytes.size();
    EXPECT_EQ(events[events.size() - 2]["message"], (Json{{"received", size}, {"total", size}}));
    // The end marker carries the number of messages sent before it: with three messages there are
    // four events and end is 3.
    EXPECT_EQ(events.back(), (Json{{"channel", 4}, {"end", events.size() - 1}}));
  }

  // Swapped on the stick after the bundle was read: the copy is refused and nothing is written.
  testing::write_file(bundle_ / "installers" / kQuillo.file,
                      "quillo installer 2.1.0, A little longer");
  // The new content has the size the manifest gives, so it passes the size comparison and is
  // hashed; that is why the message shows a digest and not a byte count.
  auto swapped = call("copy_bundle_installer",
                      {{"folder", rid}, {"productId", "quillo"}, {"version", "2.1.0"}});
  ASSERT_FALSE(swapped.ok);
  EXPECT_EQ(swapped.error, "Checksum mismatch for quillo 2.1.0. Expected " +
                               testing::hex_sha256(kQuillo.bytes) + ", got " +
                               testing::hex_sha256("quillo installer 2.1.0, A little longer"));
  // Of another size, and replaced by a link after the read.
  testing::write_file(bundle_ / "installers" / kQuillo.file, "short");
  EXPECT_TRUE(call("copy_bundle_installer",
                   {{"folder", rid}, {"productId", "quillo"}, {"version", "2.1.0"}})
                  .error.starts_with("Checksum mismatch for quillo 2.1.0. Expected "));
  fs::remove(bundle_ / "installers" / kQuillo.file);
  // The link leads to a real installer that was already checked, yet the copy refuses it with the
  // same message as read_bundle would.
  fs::create_symlink(copied, bundle_ / "installers" / kQuillo.file);
  EXPECT_EQ(call("copy_bundle_installer",
                 {{"folder", rid}, {"productId", "quillo"}, {"version", "2.1.0"}})
                .error,
            "The bundle names a file outside its installers folder: installers/Quillo_2.1.0.exe");
  // Varnel's copy from the start is still the one file there: three refused copies added nothing
  // and removed nothing.
  EXPECT_EQ(testing::tree(downloads()), std::vector<std::string>{kVarnel.file});
}

TEST_F(BundleReadTest, CopiesOnlyFromAFolderReadForImportAndStopsWhenCancelled) {
  testing::write_bundle(bundle_, {kVarnel});
  testing::ScopedEnv chosen("HALVANE_HUB_TEST_CHOOSE_FOLDER", bundle_.string());
  // Both calls choose the same path but get handles of their own. The purpose belongs to the
  // handle, so the export one cannot be copied from even though the folder holds a valid bundle.
  auto exporting = call("choose_folder", {{"purpose", "export"}});
  auto importing = call("choose_folder", {{"purpose", "import"}});
  ASSERT_TRUE(exporting.ok && importing.ok);
  Json copy_args = {{"productId", "varnel"}, {"version", "1.0.13"}};
  copy_args["folder"] = exporting.value["rid"];
  EXPECT_EQ(call("copy_bundle_installer", copy_args).error,
            "bundle folder " + exporting.value["rid"].dump() + " was chosen to save into");
  copy_args["folder"] = importing.value["rid"];
  // Choosing the folder is not enough: the copy works from what read_bundle stored for this
  // handle, and nothing is stored yet.
  EXPECT_EQ(call("copy_bundle_installer", copy_args).error,
            "read_bundle has not read this folder yet");
  ASSERT_TRUE(call("read_bundle", {{"folder", importing.value["rid"]}}).ok);
  auto cancel = call("new_download_handle", Json::object()).value;
  // Cancelled before the copy begins, so the copy has to look at the handle itself and cannot
  // count on a cancel arriving while it runs.
  ASSERT_TRUE(call("cancel_download", {{"rid", cancel}}).ok);
  copy_args["rid"] = cancel;
  EXPECT_EQ(call("copy_bundle_installer", copy_args).error, "Download cancelled");
  // Without the cancelled handle the unknown version is the one thing wrong with the call.
  copy_args.erase("rid");
  copy_args["version"] = "1.0.12";
  EXPECT_EQ(call("copy_bundle_installer", copy_args).error, "varnel 1.0.12 is not in this bundle");
  EXPECT_EQ(
      call("choose_folder", {{"purpose", "save"}}).error,
      "invalid args `purpose` for command `choose_folder`: expected \"export\" or \"import\"");
  EXPECT_FALSE(fs::exists(downloads()));
}

}  // namespace
}  // namespace hub
