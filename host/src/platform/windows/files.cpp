#include <windows.h>

#include <atomic>
#include <string>

#include "platform/platform.h"

namespace hub::platform {
namespace {

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"." + path.filename().wstring().substr(0, 64) + L"." +
                      std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter++) +
                      L".part";
  return path.parent_path() / name;
}

}  // namespace

int make_directories(const std::filesystem::path& folder) {
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return 0;
  DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    DWORD attributes = ::GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
               ? 0
               : static_cast<int>(error);
  }
  if (error != ERROR_PATH_NOT_FOUND) return static_cast<int>(error);
  auto parent = folder.parent_path();
  if (parent == folder || parent.empty()) return static_cast<int>(error);
  if (int parent_error = make_directories(parent); parent_error != 0) return parent_error;
  if (::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS)
    return 0;
  return static_cast<int>(::GetLastError());
}

int replace_file(const std::filesystem::path& path, std::string_view bytes) {
  auto temporary = temporary_sibling(path);
  HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  DWORD error = 0;
  while (!bytes.empty() && error == 0) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 64u << 20));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), piece, &written, nullptr)) {
      error = ::GetLastError();
    } else {
      bytes.remove_prefix(written);
    }
  }
  if (!::CloseHandle(file) && error == 0) error = ::GetLastError();
  if (error == 0 && !::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = ::GetLastError();
  }
  if (error != 0) ::DeleteFileW(temporary.c_str());
  return static_cast<int>(error);
}

// Large pages need the "lock pages in memory" right, which a user does not have.
void prefer_huge_pages(void*, std::size_t) {}

}  // namespace hub::platform
