#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error.h"
#include "platform/platform.h"
#include "products/body_bytes.h"

namespace hub {

// The installer files this process is writing. Each is written under a partial name beside
// its final one, ".<name>.<process>-<salt>-<n>.part", and renamed over the final name only
// when whole, so the final name never holds half a file. When the Hub closes, the writes get
// a bounded time to end and what is left of the others is removed; at start, partial files
// that no running Hub owns are removed. Nothing else in the folder is ever touched.
class InstallerWrites {
 public:
  // One write in progress. Dropped before its commit, it removes its partial file.
  class Pending {
   public:
    Pending(Pending&& other) noexcept;
    Pending& operator=(Pending&&) = delete;
    ~Pending();

    ErrorOr<void> write(std::string_view bytes);
    // Renames the file over its final name, unless `cancel` is set or the Hub is closing by
    // now: then it removes the file and fails with "Download cancelled".
    ErrorOr<void> commit(const CancelFlag* cancel);

   private:
    friend class InstallerWrites;
    Pending(InstallerWrites* owner, std::filesystem::path partial, std::filesystem::path path,
            platform::FileHandle file);
    void close_file();

    InstallerWrites* owner_;
    std::filesystem::path partial_;
    std::filesystem::path path_;
    std::optional<platform::FileHandle> file_;
  };

  // Starts writing the file `path` under its partial name; fails once the Hub is closing.
  ErrorOr<Pending> begin(const std::filesystem::path& path);
  // begin, write each piece, commit.
  ErrorOr<void> save(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                     const CancelFlag* cancel);
  // The same for a body held in memory, whose pages go back to the system as they are written.
  ErrorOr<void> save(const std::filesystem::path& path, BodyBytes bytes, const CancelFlag* cancel);

  // Refuses new writes, waits up to `bound` for those in progress, then removes the partial
  // files of those still running and keeps them from their names.
  void close(std::chrono::milliseconds bound);
  // Whether close has begun.
  bool closing();
  // Removes from `folder` the partial files of Hub processes that no longer run (this one's,
  // when not being written now).
  void remove_stale_partials(const std::filesystem::path& folder);

 private:
  void finish(const std::filesystem::path& partial);

  std::mutex mutex_;
  std::condition_variable finished_;
  enum class Phase { Open, Closing, Closed };
  // Guarded by mutex_.
  std::set<std::filesystem::path> in_progress_;
  Phase phase_ = Phase::Open;
};

// The process's own.
InstallerWrites& installer_writes();

// The id of the process that wrote a partial file by this name; nothing for any other name.
std::optional<std::uint64_t> partial_file_owner(const std::filesystem::path& name);

}  // namespace hub
