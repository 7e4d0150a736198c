/*
 * Checks that an installer appears under its final name only when complete, and that unfinished
 * files do not pile up. A write goes through `begin`, `write` and `commit`, with the bytes held in
 * a partial file whose name carries a process id until the commit renames it. The tests interrupt
 * that path by start-up cleaning, closing and cancelling, and compare the folder's contents before
 * and after. The last test sends a real download through the same writes.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include "crypto/sha256.h"
#include "download_fixture.h"
#include "net/curl_fetcher.h"
#include "products/download.h"
#include "products/installer_writes.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

// A set makes comparisons independent of directory order. A missing folder throws here and fails
// the test.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A process id that surely names no running process: a child that has ended and been reaped.
std::uint64_t ended_process() {
  pid_t child = ::fork();
  // `_exit` skips exit handlers and stream flushing, so the child does not print the test output
  // it inherited in its buffers.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<std::uint64_t>(child);
}

// For process 4242 this gives ".Varnel_setup.exe.4242-1234-0.part"; the first number is the one
// read back as the owner.
std::string partial(std::uint64_t process) {
  return ".Varnel_setup.exe." + std::to_string(process) + "-1234-0.part";
}

TEST(InstallerWrites, PartialNamesAreOnlyTheHubsOwn) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> owner;
  };
  // A name counts only with a leading dot, a non-empty file name in the permitted characters,
  // exactly three numbers and the ending ".part". Spaces and "ä" are not permitted,
  // "..4242-1-0.part" has no file name, and 99999999999999999999 does not fit in 64 bits.
  const Case cases[] = {
      {".Varnel_setup.exe.4242-3735928559-17.part", 4242},
      {".varnel-1.0.13.msi.1-0-0.part", 1},
      {"Varnel_setup.exe.part", std::nullopt},
      {".Varnel_setup.exe.part", std::nullopt},
      {"Varnel_setup.exe.4242-1-0.part", std::nullopt},
      {".Varnel_setup.exe.4242-1.part", std::nullopt},
      {".Varnel_setup.exe.4242-1-0-9.part", std::nullopt},
      {".Varnel_setup.exe.4242-x-0.part", std::nullopt},
      {".Varnel_setup.exe.-1-0.part", std::nullopt},
      {".Varnel setup.exe.4242-1-0.part", std::nullopt},
      {".Varnel_setup.exe.4242-1-0.partial", std::nullopt},
      {"..4242-1-0.part", std::nullopt},
      {".Värnel.exe.4242-1-0.part", std::nullopt},
      {".Varnel.exe.99999999999999999999-1-0.part", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(partial_file_owner(c.name), c.owner) << c.name;
  }
}

class InstallerWritesTest : public ::testing::Test {
 protected:
  InstallerWritesTest() { fs::create_directories(folder_); }

  fs::path path(const std::string& name) const { return folder_ / name; }

  // `home_` must stay above `folder_`, whose initial value uses its path. The constructor body
  // creates the folder once both exist.
  testing::TempDir home_;
  fs::path folder_ = home_.path / "Hub";
  InstallerWrites writes_;
};

TEST_F(InstallerWritesTest, StartUpRemovesOnlyPartialFilesNoRunningHubOwns) {
  const auto ended = ended_process();
  const auto own = platform::process_id();
  // The parent process is certainly alive and is not this one, so it stands in for a second
  // running Hub whose partial file must be kept.
  const auto running = static_cast<std::uint64_t>(::getppid());
  for (const auto& name : {partial(ended), partial(own), partial(running), std::string("notes.txt"),
                           std::string("Varnel_setup.exe"), std::string("Varnel_setup.exe.part"),
                           std::string(".Varnel_setup.exe.part"),
                           ".Varnel setup.exe." + std::to_string(ended) + "-1-0.part"}) {
    testing::write_file(path(name), "bytes of " + name);
  }
  // Of the Hub's pattern, but not a file of its making.
  fs::create_directory(path(".Folder.exe." + std::to_string(ended) + "-1-0.part"));
  fs::create_symlink(path("notes.txt"), path(".Link.exe." + std::to_string(ended) + "-1-0.part"));
  // Being written by this process right now.
  auto pending = writes_.begin(path("Current.exe"));
  ASSERT_TRUE(pending) << pending.error().message();
  auto before = names_in(folder_);

  writes_.remove_stale_partials(folder_);

  auto expected = before;
  expected.erase(partial(ended));
  // A file with this process's own id goes too, although the process is running: it is not among
  // the writes `writes_` has open, so it can only be a leftover under a reused id.
  expected.erase(partial(own));
  EXPECT_EQ(names_in(folder_), expected);
  // The link pointing at this file matched the pattern, so its target is checked as well.
  EXPECT_EQ(testing::read_file(path("notes.txt")), "bytes of notes.txt");

  // The write under way was left alone and still completes.
  ASSERT_TRUE(pending->write("whole"));
  ASSERT_TRUE(pending->commit(nullptr));
  EXPECT_EQ(testing::read_file(path("Current.exe")), "whole");
}

TEST_F(InstallerWritesTest, AWriteInProgressAtCloseIsCompletedOrRemovedNeverLeftHalf) {
  testing::write_file(path("Varnel_setup.exe"), "the earlier installer");

  // Ends within the bound: the close waits for it, and the file is whole.
  auto pending = writes_.begin(path("Varnel_setup.exe"));
  ASSERT_TRUE(pending) << pending.error().message();
  ASSERT_TRUE(pending->write("first half, "));
  // `close` blocks until the open write ends, so it needs its own thread. The bound of an hour
  // keeps it from running out during the test, and the loop below waits until closing has begun,
  // as `begin` could still succeed before that.
  auto closed = std::async(std::launch::async, [&] { writes_.close(std::chrono::hours(1)); });
  while (!writes_.closing()) std::this_thread::yield();
  // Closing: no new write starts, the one under way goes on.
  auto refused = writes_.begin(path("Other.exe"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Download cancelled");
  ASSERT_TRUE(pending->write("second half"));
  ASSERT_TRUE(pending->commit(nullptr));
  // Returns once `close` has finished, after which the folder must hold the installer and no
  // partial file.
  closed.get();
  EXPECT_EQ(names_in(folder_), std::set<std::string>{"Varnel_setup.exe"});
  EXPECT_EQ(testing::read_file(path("Varnel_setup.exe")), "first half, second half");
}

TEST_F(InstallerWritesTest, AWriteThatOutlastsTheBoundLeavesNothingBehind) {
  testing::write_file(path("Varnel_setup.exe"), "the earlier installer");
  auto pending = writes_.begin(path("Varnel_setup.exe"));
  ASSERT_TRUE(pending) << pending.error().message();
  ASSERT_TRUE(pending->write("first half, "));

  // With a bound of zero there is no waiting: the partial file is already gone when `close`
  // returns, and the earlier installer is untouched.
  writes_.close(std::chrono::milliseconds(0));
  EXPECT_EQ(names_in(folder_), std::set<std::string>{"Varnel_setup.exe"});

  // The writer, still running, finds its file gone from the folder and the name kept from it.
  ASSERT_TRUE(pending->write("second half"));
  auto committed = pending->commit(nullptr);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message(), "Download cancelled");
  EXPECT_EQ(names_in(folder_), std::set<std::string>{"Varnel_setup.exe"});
  EXPECT_EQ(testing::read_file(path("Varnel_setup.exe")), "the earlier installer");
}

TEST_F(InstallerWritesTest, ACancelUpToTheRenameKeepsTheFileFromItsName) {
  testing::write_file(path("Varnel_setup.exe"), "the earlier installer");
  CancelFlag cancel;
  auto pending = writes_.begin(path("Varnel_setup.exe"));
  ASSERT_TRUE(pending) << pending.error().message();
  ASSERT_TRUE(pending->write("all of the new installer"));
  // After every byte is written, just before the rename.
  cancel.cancel();
  // The flag was raised after the last write, so the commit itself has to look at it. `pending` is
  // still in scope at the checks below, so the partial file is removed by the failed commit and
  // not by a destructor.
  auto committed = pending->commit(&cancel);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message(), "Download cancelled");
  EXPECT_EQ(names_in(folder_), std::set<std::string>{"Varnel_setup.exe"});
  EXPECT_EQ(testing::read_file(path("Varnel_setup.exe")), "the earlier installer");
}

class DownloadWritesTest : public testing::DownloadFixture {
 protected:
  void SetUp() override {
    server_.routes().Get("/files/Varnel.exe",
                         [this](const httplib::Request&, httplib::Response& response) {
                           response.set_content(body_, "application/octet-stream");
                         });
    server_.start();
  }

  ErrorOr<DownloadedInstaller> download(InstallerWrites& writes) {
    // The services hold a plain pointer to `writes`, so the caller's object must outlive the
    // download.
    InstallerDownloadServices services{make_curl_fetcher(), make_sha256, &writes};
    return download_installer(release("/files/Varnel.exe"), std::nullopt, services);
  }
};

TEST_F(DownloadWritesTest, TheInstallerIsSavedThroughTheHubsWrites) {
  InstallerWrites writes;
  auto saved = download(writes);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(testing::read_file(saved->path), body_);
  EXPECT_EQ(names_in(folder()), std::set<std::string>{"Varnel.exe"});

  // Once the Hub is closing, a download that reaches its write saves nothing.
  fs::remove_all(folder());
  // No write is open at this point, so closing has nothing to remove and merely bars new ones.
  writes.close(std::chrono::milliseconds(0));
  auto late = download(writes);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "Download cancelled");
  // Either outcome is accepted, since the folder may be created before the write is refused.
  // `exists` is tested first because `is_empty` throws on a missing path.
  EXPECT_TRUE(!fs::exists(folder()) || fs::is_empty(folder()));
}

}  // namespace
}  // namespace hub
