/*
 * Wraps POSIX file calls so that callers get 0 or an error number, with results passed back
 * through reference arguments. Opening something to inspect it goes through opened and judge,
 * which turn a descriptor or a failed open into an entry: plain file, folder, link, other or
 * missing. An open handle handed out here belongs to the caller, who ends it with close_file. The
 * two memory functions at the end only advise the kernel and report nothing.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace hub::platform {
namespace {

int write_all(int fd, std::string_view bytes) {
  // One write may take only part of the bytes, so the loop goes on with the rest. After a failure
  // the file may hold a part of them.
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

int make_directories(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return error.value();
}

int create_new_file(const std::filesystem::path& path, FileHandle& file) {
  // O_EXCL makes an existing name fail with EEXIST, even a link that leads nowhere.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  file = fd;
  return 0;
}

int write_file(FileHandle file, std::string_view bytes) {
  return write_all(static_cast<int>(file), bytes);
}

int close_file(FileHandle file) {
  // Not retried on EINTR: Linux has released the descriptor by then, and another thread may
  // already have its number.
  return ::close(static_cast<int>(file)) == 0 ? 0 : errno;
}

int rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int remove_file(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int open_held_file(const std::filesystem::path& path, FileHandle& file) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  file = fd;
  return 0;
}

namespace {

// The kind from the handle, not from the name, which can change under it.
int judge(int fd, OpenedEntry& entry) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    // Saved first, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    return error;
  }
  if (S_ISREG(status.st_mode)) {
    entry = {
        .kind = EntryKind::Plain, .handle = fd, .size = static_cast<std::uint64_t>(status.st_size)};
  } else if (S_ISDIR(status.st_mode)) {
    entry = {.kind = EntryKind::Folder, .handle = fd, .size = 0};
  } else {
    ::close(fd);
    entry = {.kind = EntryKind::Other, .handle = 0, .size = 0};
  }
  return 0;
}

int opened(int fd, OpenedEntry& entry) {
  if (fd >= 0) return judge(fd, entry);
  // A missing name is an answer here, not a failure.
  if (errno == ENOENT) {
    entry = {};
    return 0;
  }
  // With O_NOFOLLOW, this is how the kernel reports that the last part of the name is a link.
  if (errno == ELOOP) {
    entry = {.kind = EntryKind::Link, .handle = 0, .size = 0};
    return 0;
  }
  return errno;
}

}  // namespace

int open_folder(const std::filesystem::path& path, OpenedEntry& folder) {
  // The folder the user chose may be reached through a link; only what lies in it is not.
  return opened(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), folder);
}

int open_in_folder(FileHandle folder, const std::filesystem::path& name, OpenedEntry& entry) {
  // A relative name is looked up from the held folder, so renaming or replacing that folder's path
  // does not redirect it. O_NONBLOCK keeps a named pipe without a writer from stalling the open.
  return opened(::openat(static_cast<int>(folder), name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC),
                entry);
}

int read_file(FileHandle file, std::span<char> buffer, std::size_t& got) {
  for (;;) {
    ssize_t read = ::read(static_cast<int>(file), buffer.data(), buffer.size());
    if (read >= 0) {
      // Zero for a non-empty buffer means the end of the file; fewer bytes than asked for is no
      // error.
      got = static_cast<std::size_t>(read);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

void prefer_huge_pages(void* memory, std::size_t bytes) {
  auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Rounded inward to whole pages. With 4096-byte pages, 10000 bytes at address 5000 give 8192 to
  // 12288, one page; 100 bytes there give an end of 4096, below the start, and no call is made.
  auto start = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(page - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void release_pages(void* memory, std::size_t bytes) {
  auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Inward, so that bytes beside the range, on the same page, are kept.
  auto start = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(page - 1);
  // The pages' content is dropped: private anonymous memory reads as zeros afterwards.
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace hub::platform
