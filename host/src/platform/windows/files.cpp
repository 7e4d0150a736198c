#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"

namespace hub::platform {

// Tries the folder itself first and climbs only when the path to it is absent: for a\b\c with only
// a present, c fails, the recursive call makes b, and c is tried again.
int make_directories(const std::filesystem::path& folder) {
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return 0;
  DWORD error = ::GetLastError();
  // A plain file of that name gives the same error, so only a directory counts as success.
  if (error == ERROR_ALREADY_EXISTS) {
    DWORD attributes = ::GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
               ? 0
               : static_cast<int>(error);
  }
  if (error != ERROR_PATH_NOT_FOUND) return static_cast<int>(error);
  auto parent = folder.parent_path();
  // A root is its own parent and a bare relative name has an empty one; either ends the recursion.
  if (parent == folder || parent.empty()) return static_cast<int>(error);
  if (int parent_error = make_directories(parent); parent_error != 0) return parent_error;
  if (::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS)
    return 0;
  return static_cast<int>(::GetLastError());
}

int create_new_file(const std::filesystem::path& path, FileHandle& file) {
  // Sharing delete lets the Hub remove the file by name while a write still holds it.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  // `file` is set only on success; CREATE_NEW makes an existing file an error rather than
  // truncating it.
  if (handle == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  file = reinterpret_cast<FileHandle>(handle);
  return 0;
}

int write_file(FileHandle file, std::string_view bytes) {
  auto handle = reinterpret_cast<HANDLE>(file);
  while (!bytes.empty()) {
    // WriteFile counts in a DWORD, so a larger size must be split: 150 MiB goes out as 64, 64 and
    // 22.
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 64u << 20));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), piece, &written, nullptr)) {
      return static_cast<int>(::GetLastError());
    }
    bytes.remove_prefix(written);
  }
  return 0;
}

int close_file(FileHandle file) {
  return ::CloseHandle(reinterpret_cast<HANDLE>(file)) ? 0 : static_cast<int>(::GetLastError());
}

int rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)
             ? 0
             : static_cast<int>(::GetLastError());
}

int remove_file(const std::filesystem::path& path) {
  return ::DeleteFileW(path.c_str()) ? 0 : static_cast<int>(::GetLastError());
}

int open_held_file(const std::filesystem::path& path, FileHandle& file) {
  // Sharing read alone: no one may open it for writing, or rename or delete it, while it is
  // held. A link is opened as itself, so its target is never what gets checked.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  file = reinterpret_cast<FileHandle>(handle);
  return 0;
}

namespace {

// The kind from the handle, not from the name, which can change under it.
int judge(HANDLE handle, OpenedEntry& entry) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    int error = static_cast<int>(::GetLastError());
    ::CloseHandle(handle);
    return error;
  }
  auto kept = reinterpret_cast<FileHandle>(handle);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    ::CloseHandle(handle);
    entry = {.kind = EntryKind::Link, .handle = 0, .size = 0};
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    entry = {.kind = EntryKind::Folder, .handle = kept, .size = 0};
  } else if (::GetFileType(handle) == FILE_TYPE_DISK) {
    entry = {.kind = EntryKind::Plain,
             .handle = kept,
             .size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
  } else {
    ::CloseHandle(handle);
    entry = {.kind = EntryKind::Other, .handle = 0, .size = 0};
  }
  return 0;
}

// A reparse point is opened as itself unless `follow`; a folder needs backup semantics to
// open at all. Without delete sharing, the folder keeps its name while the handle is held.
int open_entry(const std::wstring& path, bool follow, OpenedEntry& entry) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return judge(handle, entry);
  DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    entry = {};
    return 0;
  }
  return static_cast<int>(error);
}

}  // namespace

int open_folder(const std::filesystem::path& path, OpenedEntry& folder) {
  // The folder the user chose may be reached through a link; only what lies in it is not.
  return open_entry(path.wstring(), true, folder);
}

int open_in_folder(FileHandle folder, const std::filesystem::path& name, OpenedEntry& entry) {
  // Win32 opens by full name only: the held folder's own name, which it cannot lose.
  auto handle = reinterpret_cast<HANDLE>(folder);
  DWORD length = ::GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
  if (length == 0) return static_cast<int>(::GetLastError());
  std::wstring path(length, L'\0');
  length = ::GetFinalPathNameByHandleW(handle, path.data(), length, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= path.size()) return static_cast<int>(::GetLastError());
  path.resize(length);
  path += L'\\';
  path += name.wstring();
  return open_entry(path, false, entry);
}

int read_file(FileHandle file, std::span<char> buffer, std::size_t& got) {
  DWORD piece = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 64u << 20));
  DWORD read = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(file), buffer.data(), piece, &read, nullptr)) {
    return static_cast<int>(::GetLastError());
  }
  got = read;
  return 0;
}

// Large pages need the "lock pages in memory" right, which a user does not have.
void prefer_huge_pages(void*, std::size_t) {}

void release_pages(void* memory, std::size_t bytes) {
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  const auto page = static_cast<std::uintptr_t>(system.dwPageSize);
  // Inward, so that bytes beside the range, on the same page, are kept.
  auto start = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(page - 1);
  if (end <= start) return;
  auto* first = reinterpret_cast<void*>(start);
  // Reset keeps the pages from the paging file; unlocking pages that were never locked takes
  // them out of the working set at once.
  if (::VirtualAlloc(first, end - start, MEM_RESET, PAGE_READWRITE) != nullptr) {
    ::VirtualUnlock(first, end - start);
  }
}

}  // namespace hub::platform
