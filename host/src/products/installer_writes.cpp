/*
 * Saves a file by writing it under a partial name in the target folder and renaming it once the
 * bytes are in. begin creates the partial file and returns a Pending, which takes the writes;
 * commit gives the file its final name, and a Pending dropped before that removes it. One mutex
 * guards the phase and the set of partials in progress, which writers share with close. The
 * partial's name carries the process id, by which remove_stale_partials tells leftovers from files
 * another running process is still writing.
 */
#include "products/installer_writes.h"

#include <atomic>
#include <random>
#include <string>

#include "products/installer_transfer.h"

namespace hub {
namespace {

using Native = std::filesystem::path::string_type;

constexpr std::string_view kSuffix = ".part";

// Copies character by character into the platform's path type, which is wide on Windows; that is
// correct for ASCII only.
Native native(std::string_view ascii) {
  return Native(ascii.begin(), ascii.end());
}

// Builds names such as ".Setup.exe.4120-99-0.part": final name, process id, salt, counter. The
// counter separates writes of one process, and the salt separates processes that were given the
// same id. The same folder keeps the rename within one volume. partial_file_owner parses this
// shape, so the two must change together.
std::filesystem::path partial_path(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  // Cut so that a final name near the length limit still leaves room for the rest.
  Native name = native(".") + path.filename().native().substr(0, 64) +
                native("." + std::to_string(platform::process_id()) + "-" + std::to_string(salt) +
                       "-" + std::to_string(counter++)) +
                native(kSuffix);
  return path.parent_path() / name;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The characters an installer's file name keeps.
bool installer_name(std::string_view text) {
  return !text.empty() && text.find_first_not_of(
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                              "0123456789-_.") == std::string_view::npos;
}

}  // namespace

// Reverses partial_path: ".Setup.exe.4120-99-0.part" loses its first dot and suffix, the last dot
// left splits off "4120-99-0", and the result is 4120.
std::optional<std::uint64_t> partial_file_owner(const std::filesystem::path& name) {
  std::string text;
  for (auto c : name.native()) {
    // A negative char turns into a huge unsigned value here, so one comparison refuses non-ASCII
    // on narrow and wide paths alike.
    auto code = static_cast<std::uint32_t>(c);
    if (code == 0 || code >= 0x80) return std::nullopt;
    text.push_back(static_cast<char>(code));
  }
  std::string_view rest = text;
  if (!rest.starts_with('.') || !rest.ends_with(kSuffix)) return std::nullopt;
  rest.remove_prefix(1);
  rest.remove_suffix(kSuffix.size());
  auto dot = rest.rfind('.');
  if (dot == std::string_view::npos || !installer_name(rest.substr(0, dot))) return std::nullopt;
  std::string_view marks = rest.substr(dot + 1);
  auto first = marks.find('-');
  auto second = marks.rfind('-');
  // Equal positions mean a single hyphen, but three numbers need two. Any further hyphen lands in
  // the middle part and fails the digit test.
  if (first == std::string_view::npos || first == second) return std::nullopt;
  auto process = marks.substr(0, first);
  // Nineteen digits always fit in 64 unsigned bits, whose maximum has twenty, so stoull cannot
  // throw for overflow.
  if (!all_digits(process) || process.size() > 19 ||
      !all_digits(marks.substr(first + 1, second - first - 1)) ||
      !all_digits(marks.substr(second + 1))) {
    return std::nullopt;
  }
  return std::stoull(std::string(process));
}

InstallerWrites::Pending::Pending(InstallerWrites* owner, std::filesystem::path partial,
                                  std::filesystem::path path, platform::FileHandle file)
    : owner_(owner), partial_(std::move(partial)), path_(std::move(path)), file_(file) {}

// A null owner_ marks the moved-from object, whose destructor then does nothing. The handle needs
// the exchange because a moved-from optional still holds a value.
InstallerWrites::Pending::Pending(Pending&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      partial_(std::move(other.partial_)),
      path_(std::move(other.path_)),
      file_(std::exchange(other.file_, std::nullopt)) {}

// The way out for a write that was not committed. The file is closed first, as Windows can refuse
// to remove an open one, and finish comes last so that close does not stop waiting while the
// partial is still on disk.
InstallerWrites::Pending::~Pending() {
  if (owner_ == nullptr) return;
  close_file();
  platform::remove_file(partial_);
  owner_->finish(partial_);
}

void InstallerWrites::Pending::close_file() {
  if (file_) platform::close_file(*std::exchange(file_, std::nullopt));
}

// A failure leaves the partial in place; the destructor removes it. Must not be called after
// commit, which gives up the handle.
ErrorOr<void> InstallerWrites::Pending::write(std::string_view bytes) {
  if (int error = platform::write_file(*file_, bytes); error != 0) {
    return std::unexpected(Error::from_os(error));
  }
  return {};
}

ErrorOr<void> InstallerWrites::Pending::commit(const CancelFlag* cancel) {
  // The result of closing counts as well, since a write error may surface only then.
  int error = platform::close_file(*std::exchange(file_, std::nullopt));
  // From here commit does the cleanup itself, and the destructor must not repeat it.
  auto* owner = std::exchange(owner_, nullptr);
  bool wanted = false;
  {
    // close sets its phases under this same lock, so a rename either finishes before the phase is
    // Closed or does not happen. During Closing a commit still goes through.
    std::scoped_lock lock(owner->mutex_);
    // The last moment a cancel, or the Hub closing, can still keep the file from its name.
    wanted = owner->phase_ != Phase::Closed && (cancel == nullptr || !cancel->cancelled());
    if (wanted && error == 0) error = platform::rename_replacing(partial_, path_);
    if (!wanted || error != 0) platform::remove_file(partial_);
    owner->in_progress_.erase(partial_);
  }
  owner->finished_.notify_all();
  if (!wanted) return fail(std::string(kDownloadCancelled));
  if (error != 0) return std::unexpected(Error::from_os(error));
  return {};
}

ErrorOr<InstallerWrites::Pending> InstallerWrites::begin(const std::filesystem::path& path) {
  std::scoped_lock lock(mutex_);
  // Closing refuses new files too, so the set that close waits on can only shrink.
  if (phase_ != Phase::Open) return fail(std::string(kDownloadCancelled));
  auto partial = partial_path(path);
  platform::FileHandle file{};
  // Made under the lock, so that a close either waits for it or finds it to remove.
  if (int error = platform::create_new_file(partial, file); error != 0) {
    return std::unexpected(Error::from_os(error));
  }
  in_progress_.insert(partial);
  return Pending(this, std::move(partial), path, file);
}

ErrorOr<void> InstallerWrites::save(const std::filesystem::path& path,
                                    std::span<const std::string_view> pieces,
                                    const CancelFlag* cancel) {
  auto pending = TRY(begin(path));
  // A failed piece returns at once, and destroying pending removes the partial.
  for (auto piece : pieces) TRY(pending.write(piece));
  return pending.commit(cancel);
}

ErrorOr<void> InstallerWrites::save(const std::filesystem::path& path, BodyBytes bytes,
                                    const CancelFlag* cancel) {
  auto pending = TRY(begin(path));
  // Starts as success and carries the error out of the callback, which can hand back only a bool.
  ErrorOr<void> written;
  bytes.drain([&](std::string_view piece) {
    written = pending.write(piece);
    return written.has_value();
  });
  TRY(written);
  return pending.commit(cancel);
}

void InstallerWrites::finish(const std::filesystem::path& partial) {
  {
    std::scoped_lock lock(mutex_);
    in_progress_.erase(partial);
  }
  finished_.notify_all();
}

void InstallerWrites::close(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  phase_ = Phase::Closing;
  // The wait releases the lock, which commit and finish need to take their partials out of the
  // set.
  finished_.wait_for(lock, bound, [this] { return in_progress_.empty(); });
  phase_ = Phase::Closed;
  // Their writers may still be writing; the names go now, the data with the process.
  for (const auto& partial : in_progress_) platform::remove_file(partial);
}

bool InstallerWrites::closing() {
  std::scoped_lock lock(mutex_);
  return phase_ != Phase::Open;
}

void InstallerWrites::remove_stale_partials(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    const auto& entry = *entries;
    std::error_code status_error;
    // symlink_status does not follow links, so a link with a matching name is left alone.
    if (entry.symlink_status(status_error).type() != std::filesystem::file_type::regular) {
      continue;
    }
    auto owner = partial_file_owner(entry.path().filename());
    if (!owner) continue;
    // Our own id does not prove a file is ours, since an earlier process may have had it; the set
    // decides that below.
    if (*owner != platform::process_id() && platform::process_running(*owner)) continue;
    // begin creates and registers a partial under this lock, so a file just made cannot be
    // mistaken for a leftover between the two steps.
    std::scoped_lock lock(mutex_);
    if (!in_progress_.contains(entry.path())) platform::remove_file(entry.path());
  }
}

InstallerWrites& installer_writes() {
  // Never destroyed: writes may still run on worker threads while the process ends.
  static auto* writes = new InstallerWrites;
  return *writes;
}

}  // namespace hub
