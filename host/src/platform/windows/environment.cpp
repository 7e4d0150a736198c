/*
 * Answers questions about the user's surroundings from the Windows API: environment variables, the
 * temporary, downloads and profile folders, and error texts. Wide strings from the system are
 * turned into narrow text or paths here, and buffers the system allocated are freed before
 * returning. Where a known folder cannot be found, the temporary folder takes its place.
 */
#include <windows.h>
// The shell headers need the types windows.h brings.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows/folders.h"
#include "platform/windows/text.h"

namespace hub::platform {
namespace {

using windows_impl::narrow;
using windows_impl::widen;

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && path != nullptr) folder = std::filesystem::path(path);
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::optional<std::string> env(std::string_view name) {
  std::wstring wide_name = widen(name);
  // Asked without a buffer, the call returns the size with the closing null, and the second call
  // returns the length without it: "abc" gives 4, then 3. An empty variable still gives 1, so 0
  // means there is no value to read.
  DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  value.resize(length);
  // A value that is not valid Unicode counts as unset.
  return windows_impl::narrow_exact(value);
}

// Takes the function as a parameter, where null selects the older GetTempPathW.
std::filesystem::path windows_impl::temp_dir_through(GetTempPath2Function get_temp_path2) {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = get_temp_path2 != nullptr ? get_temp_path2(MAX_PATH + 1, buffer)
                                           : ::GetTempPathW(MAX_PATH + 1, buffer);
  // A length above MAX_PATH is the size the call would have needed, not text in the buffer.
  if (length == 0 || length > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(std::wstring(buffer, length));
}

std::filesystem::path temp_dir() {
  static const auto get_temp_path2 =
      reinterpret_cast<windows_impl::GetTempPath2Function>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  return windows_impl::temp_dir_through(get_temp_path2);
}

std::filesystem::path downloads_dir() {
  return known_folder(FOLDERID_Downloads).value_or(temp_dir());
}

std::filesystem::path profile_dir() {
  // The Hub's identifier names its per-user data folder.
  return known_folder(FOLDERID_LocalAppData).value_or(temp_dir()) / L"com.halvane.softwarecenter";
}

std::string os_error_message(int code) {
  PWSTR buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a new buffer's address through this argument, hence the
  // cast of a pointer to the pointer; LocalFree gives it back.
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<PWSTR>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  ::LocalFree(buffer);
  // System messages end in a line break, which would spoil text that callers put around them.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "Unknown error " + std::to_string(code);
  return narrow(text);
}

}  // namespace hub::platform
