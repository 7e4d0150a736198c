// Saving installers for another computer: each is downloaded and checked as for an install,
// kept under a partial name until finish_bundle, which writes the manifest and the index last.
// A handle released before that leaves the folder exactly as it was.
#include <gtest/gtest.h>

#include "bundle/bundle_commands.h"
#include "bundle/bundle_index.h"
#include "bundle_fixture.h"
#include "commands/capability.h"
#include "commands/register.h"
#include "crypto/manifest_trust.h"
#include "test_support.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
using testing::BundledRelease;
using testing::kQuillo;
using testing::kVarnel;

const BundledRelease kBrevik{
    .product_id = "brevik", .version = "0.9.0", .file = "Brevik.exe", .bytes = "brevik"};

class BundleExportTest : public testing::DownloadFixture {
 protected:
  void SetUp() override {
    for (const auto* release : {&kVarnel, &kQuillo}) {
      server_.routes().Get("/files/" + release->file,
                           [release](const httplib::Request&, httplib::Response& response) {
                             response.set_content(release->bytes, "application/octet-stream");
                           });
    }
    // Any name, the bytes of the release named by `p`: releases whose addresses end alike.
    server_.routes().Get(R"(/same/.*)",
                         [](const httplib::Request& request, httplib::Response& response) {
                           for (const auto* release : {&kVarnel, &kQuillo, &kBrevik}) {
                             if (request.get_param_value("p") == release->product_id) {
                               response.set_content(release->bytes, "application/octet-stream");
                             }
                           }
                         });
    server_.start();
    ASSERT_TRUE(register_hub_commands(table_));
    ASSERT_TRUE(bundle::register_choose_folder(table_, nullptr));
    window_->capability = main_window_capability();
    window_->channels = std::make_shared<testing::RecordingSink>();
  }

  testing::Answer call(const std::string& name, Json args) {
    return testing::call(dispatcher_, window_, name, std::move(args));
  }
  Json choose(const std::string& purpose) {
    testing::ScopedEnv chosen("HALVANE_HUB_TEST_CHOOSE_FOLDER", bundle_.string());
    auto folder = call("choose_folder", {{"purpose", purpose}});
    EXPECT_TRUE(folder.ok) << folder.error;
    return folder.value["rid"];
  }
  // The manifest's release, as the page passes it on.
  Json release_json(const BundledRelease& release) const {
    auto json = testing::manifest_of({release})["releases"][0];
    json["url"] = server_.url("/files/" + release.file);
    return json;
  }
  testing::Answer save(const Json& rid, const BundledRelease& release) {
    return call("download_installer", {{"release", release_json(release)}, {"bundle", rid}});
  }
  // Downloaded from an address whose last segment is `name`.
  testing::Answer save_as(const Json& rid, BundledRelease release, const std::string& name) {
    auto json = release_json(release);
    json["url"] = server_.url("/same/" + name + "?p=" + release.product_id);
    json["installerKind"] = release.kind;
    return call("download_installer", {{"release", json}, {"bundle", rid}});
  }
  static Json keys(std::initializer_list<BundledRelease> releases) {
    Json list = Json::array();
    for (const auto& release : releases) {
      auto entry = testing::index_entry(release);
      entry.erase("file");
      list.push_back(entry);
    }
    return list;
  }
  testing::Answer finish(const Json& rid, const std::string& manifest, const Json& releases) {
    return call("finish_bundle", {{"folder", rid}, {"manifest", manifest}, {"releases", releases}});
  }
  // Only the partial files an export holds: hidden, in installers/.
  std::vector<std::string> visible_tree() {
    auto names = testing::tree(bundle_);
    std::erase_if(names, [](const std::string& name) {
      return fs::path(name).filename().string().starts_with(".");
    });
    return names;
  }

  fs::path bundle_ = home_.path / "stick";
  CommandTable table_;
  WorkerPool workers_{2};
  Dispatcher dispatcher_{table_, workers_};
  std::shared_ptr<WindowContext> window_ = std::make_shared<WindowContext>();
};

TEST_F(BundleExportTest, WritesTheInstallersThenTheManifestAndTheIndexLast) {
  auto rid = choose("export");
  auto saved = save(rid, kVarnel);
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.value["file"], "installers/Varnel_v1.0.13_setup.exe");
  EXPECT_EQ(saved.value["sha256"], testing::hex_sha256(kVarnel.bytes));
  ASSERT_TRUE(save(rid, kQuillo).ok);
  // Nothing has its final name yet.
  EXPECT_EQ(visible_tree(), std::vector<std::string>{"installers"});
  EXPECT_EQ(testing::tree(bundle_).size(), 3u);

  auto manifest = testing::signed_manifest_text(testing::manifest_of({kVarnel, kQuillo}));
  auto finished = finish(rid, manifest, keys({kVarnel, kQuillo}));
  ASSERT_TRUE(finished.ok) << finished.error;
  EXPECT_EQ(finished.value, (Json{{"path", bundle_.string()}, {"saved", 2}, {"releases", 2}}));
  EXPECT_EQ(
      testing::tree(bundle_),
      (std::vector<std::string>{"halvane-bundle.json", "installers", "installers/Quillo_2.1.0.exe",
                                "installers/Varnel_v1.0.13_setup.exe", "release-manifest.json"}));
  EXPECT_EQ(testing::read_file(bundle_ / "release-manifest.json"), manifest);
  EXPECT_EQ(testing::read_file(bundle_ / "installers" / kQuillo.file), kQuillo.bytes);

  // What another computer reads back.
  auto read = call("read_bundle", {{"folder", choose("import")}});
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.value["releases"].size(), 2u);
  for (const auto& release : read.value["releases"]) EXPECT_EQ(release["problem"], nullptr);
  EXPECT_EQ(read.value["releases"][0]["productId"], "varnel");
}

TEST_F(BundleExportTest, AReleasedHandleRemovesOnlyWhatItWrote) {
  // The folder starts as a finished bundle plus an unrelated file, so a rollback that deletes too
  // much shows up as a missing name.
  testing::write_bundle(bundle_, {kQuillo});
  testing::write_file(bundle_ / "installers" / "notes.txt", "kept");
  const auto before = testing::tree(bundle_);
  const auto index_before = testing::read_file(bundle_ / "halvane-bundle.json");

  auto closed = choose("export");
  ASSERT_TRUE(save(closed, kVarnel).ok);
  ASSERT_TRUE(save(closed, kQuillo).ok);  // over a file it did not write
  // Without this check the comparison after closing would also pass if the saves had written
  // nothing.
  EXPECT_NE(testing::tree(bundle_), before);
  ASSERT_TRUE(call("close_handle", {{"rid", closed}}).ok);
  EXPECT_EQ(testing::tree(bundle_), before);

  // The window closing drops its handles the same way.
  ASSERT_TRUE(save(choose("export"), kVarnel).ok);
  // Nobody calls close_handle here; dropping the window's handles is enough to trigger the same
  // removal.
  window_->handles.clear();
  EXPECT_EQ(testing::tree(bundle_), before);

  // A cancel before the file is written leaves nothing either.
  auto cancel = call("new_download_handle", Json::object()).value;
  // The handle is cancelled before the download starts, so the command meets a cancel that is
  // already set and the outcome does not depend on timing.
  ASSERT_TRUE(call("cancel_download", {{"rid", cancel}}).ok);
  auto cancelled =
      call("download_installer",
           {{"release", release_json(kVarnel)}, {"bundle", choose("export")}, {"rid", cancel}});
  EXPECT_EQ(cancelled.error, "Download cancelled");
  EXPECT_EQ(testing::tree(bundle_), before);
  // tree() compares names alone. The contents are compared here, since the second save above was
  // for a file that already existed under its final name.
  EXPECT_EQ(testing::read_file(bundle_ / "installers" / kQuillo.file), kQuillo.bytes);
  EXPECT_EQ(testing::read_file(bundle_ / "halvane-bundle.json"), index_before);
}

TEST_F(BundleExportTest, AddingToABundleKeepsItsOtherReleases) {
  BundledRelease withdrawn{
      .product_id = "brevik", .version = "0.9.0", .file = "Brevik.exe", .bytes = "brevik"};
  testing::write_bundle(bundle_, {kQuillo, withdrawn});
  // The write time is kept to show later that an installer already in the folder is not written
  // again.
  const auto quillo_time = fs::last_write_time(bundle_ / "installers" / kQuillo.file);

  auto rid = choose("export");
  ASSERT_TRUE(save(rid, kVarnel).ok);
  // The new manifest still lists Quillo but no longer Brevik.
  auto manifest = testing::signed_manifest_text(testing::manifest_of({kVarnel, kQuillo}));
  // The page names just the release saved in this export. Quillo has to be carried over from the
  // old index, which happens because the new manifest still lists it.
  auto finished = finish(rid, manifest, keys({kVarnel}));
  ASSERT_TRUE(finished.ok) << finished.error;
  // Two is Quillo carried over plus Varnel added; Brevik is dropped from the index because the
  // manifest no longer lists it.
  EXPECT_EQ(finished.value["releases"], 2);

  auto index = Json::parse(testing::read_file(bundle_ / "halvane-bundle.json"));
  EXPECT_EQ(index["format"], 1);
  // Order matters in this comparison: entries carried over come first, then the new ones.
  EXPECT_EQ(index["releases"],
            (Json{testing::index_entry(kQuillo), testing::index_entry(kVarnel)}));
  EXPECT_NE(index["created"], "2026-05-22T10:00:00Z");
  EXPECT_EQ(fs::last_write_time(bundle_ / "installers" / kQuillo.file), quillo_time);
  // A file it did not write stays, even when the index no longer lists it.
  EXPECT_EQ(testing::read_file(bundle_ / "installers" / "Brevik.exe"), "brevik");
}

// The undo of a failed finish must not take an earlier bundle's installers with it: a file
// renamed over is put back.
TEST_F(BundleExportTest, AFailedFinishPutsBackTheFilesItReplaced) {
  for (const std::string blocked : {"release-manifest.json", "halvane-bundle.json"}) {
    fs::remove_all(bundle_);
    testing::write_bundle(bundle_, {kVarnel, kQuillo});
    // A folder in the way of the write.
    fs::remove(bundle_ / blocked);
    testing::write_file(bundle_ / blocked / "in-the-way", "");
    const auto before = testing::tree(bundle_);

    auto rid = choose("export");
    ASSERT_TRUE(save(rid, kVarnel).ok);
    auto manifest = testing::signed_manifest_text(testing::manifest_of({kVarnel, kQuillo}));
    EXPECT_FALSE(finish(rid, manifest, keys({kVarnel})).ok) << blocked;
    EXPECT_EQ(testing::tree(bundle_), before) << blocked;
    EXPECT_EQ(testing::read_file(bundle_ / "installers" / kVarnel.file), kVarnel.bytes);
    ASSERT_TRUE(call("close_handle", {{"rid", rid}}).ok);
  }
}

// Releases whose addresses end in the same name each keep their own file, and the name fits
// the signed kind, which decides how it is started.
TEST_F(BundleExportTest, EachReleaseGetsAFileOfItsOwnNamedForItsKind) {
  auto brevik = kBrevik;
  brevik.kind = "msi";
  auto rid = choose("export");
  const std::tuple<BundledRelease, std::string, std::string> saves[] = {
      {kVarnel, "setup.exe", "installers/setup.exe"},
      {kQuillo, "setup.exe", "installers/setup-2.1.0-stable-windows-x64.exe"},
      {brevik, "latest", "installers/latest.msi"},
  };
  for (const auto& [release, name, file] : saves) {
    auto saved = save_as(rid, release, name);
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.value["file"], file);
  }
  // Saved again, a release keeps its name.
  EXPECT_EQ(save_as(rid, kQuillo, "setup.exe").value["file"], std::get<2>(saves[1]));
  auto manifest = testing::signed_manifest_text(testing::manifest_of({kVarnel, kQuillo, brevik}));
  auto finished = finish(rid, manifest, keys({kVarnel, kQuillo, brevik}));
  ASSERT_TRUE(finished.ok) << finished.error;
  EXPECT_EQ(finished.value["releases"], 3);

  auto read = call("read_bundle", {{"folder", choose("import")}});
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.value["releases"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [release, name, file] = saves[i];
    EXPECT_EQ(read.value["releases"][i]["file"], file);
    EXPECT_EQ(read.value["releases"][i]["problem"], nullptr) << file;
    EXPECT_EQ(testing::read_file(bundle_ / file), release.bytes);
  }

  // A later export writes over no earlier release's file.
  auto again = choose("export");
  auto varnel = kVarnel;
  varnel.version = "1.0.14";
  auto saved = save_as(again, varnel, "setup.exe");
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.value["file"], "installers/setup-1.0.14-stable-windows-x64.exe");
}

// An earlier entry stays only while its file still has the new manifest's digest: the same
// size is not enough.
TEST_F(BundleExportTest, KeepsEarlierEntriesByTheirDigest) {
  testing::write_bundle(bundle_, {kQuillo, kBrevik});
  auto changed = kQuillo.bytes;
  changed.back() = '!';
  testing::write_file(bundle_ / "installers" / kQuillo.file, changed);

  auto rid = choose("export");
  ASSERT_TRUE(save(rid, kVarnel).ok);
  auto manifest = testing::signed_manifest_text(testing::manifest_of({kVarnel, kQuillo, kBrevik}));
  auto finished = finish(rid, manifest, keys({kVarnel}));
  ASSERT_TRUE(finished.ok) << finished.error;
  EXPECT_EQ(finished.value["saved"], 1);
  EXPECT_EQ(finished.value["releases"], 2);
  auto index = Json::parse(testing::read_file(bundle_ / "halvane-bundle.json"));
  EXPECT_EQ(index["releases"],
            (Json{testing::index_entry(kBrevik), testing::index_entry(kVarnel)}));
}

TEST_F(BundleExportTest, FinishRefusesWhatTheManifestDoesNotVouchFor) {
  auto rid = choose("export");
  ASSERT_TRUE(save(rid, kVarnel).ok);
  auto unsigned_manifest = testing::manifest_of({kVarnel, kQuillo});
  auto signed_text = testing::signed_manifest_text(unsigned_manifest);
  // Same product and version with other bytes, so the manifest made from it carries a digest that
  // differs from the saved installer's.
  auto other_bytes = kVarnel;
  other_bytes.bytes = "another varnel installer";
  // The calls run in the order written, all on one export, so each also shows that a refused
  // finish leaves the handle usable. In turn they cover a manifest without a signature, a release
  // named but not saved, one saved but not in the manifest, and one whose digest differs from the
  // manifest's.
  const std::pair<testing::Answer, std::string> cases[] = {
      {finish(rid, unsigned_manifest.dump(), keys({kVarnel})), std::string(kSignatureRequired)},
      {finish(rid, signed_text, keys({kVarnel, kQuillo})),
       "Quillo 2.1.0 was not saved into this folder"},
      {finish(rid, testing::signed_manifest_text(testing::manifest_of({kQuillo})), keys({kVarnel})),
       "Varnel 1.0.13 is not in the release manifest"},
      {finish(rid, testing::signed_manifest_text(testing::manifest_of({other_bytes})),
              keys({kVarnel})),
       "Checksum mismatch for varnel 1.0.13. Expected " + testing::hex_sha256(other_bytes.bytes) +
           ", got " + testing::hex_sha256(kVarnel.bytes)},
  };
  for (const auto& [answer, error] : cases) EXPECT_EQ(answer.error, error);
  // After four refusals Varnel is still under its partial name, and neither the manifest nor the
  // index has been written.
  EXPECT_EQ(visible_tree(), std::vector<std::string>{"installers"});

  // A bundle a newer Hub made is not rewritten.
  testing::write_file(bundle_ / "halvane-bundle.json", R"({"format":2})");
  EXPECT_EQ(finish(rid, signed_text, keys({kVarnel})).error, bundle::kNewerBundle);
  // An installer that does not match the page's release is refused as for an install.
  auto tampered = release_json(kQuillo);
  // The digest has the right length but is not that of Quillo's bytes, so the installer is
  // downloaded and then fails the comparison.
  tampered["sha256"] = std::string(64, '0');
  EXPECT_TRUE(call("download_installer", {{"release", tampered}, {"bundle", rid}})
                  .error.starts_with("Checksum mismatch for quillo 2.1.0."));
  ASSERT_TRUE(call("close_handle", {{"rid", rid}}).ok);
  // Closing removes the partial Varnel file. The installers folder stays, empty, beside the index
  // that the test itself wrote.
  EXPECT_EQ(testing::tree(bundle_),
            (std::vector<std::string>{"halvane-bundle.json", "installers"}));
}

}  // namespace
}  // namespace hub
