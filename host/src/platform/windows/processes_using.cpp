/*
 * Names the programs that hold any of the given files or folders open, by asking the Restart
 * Manager. Folders are first expanded into files, the files are registered in a session, and the
 * processes it lists are turned into executable names. Failures yield fewer names or none, so an
 * empty result does not prove that nothing is in use.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <restartmanager.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/text.h"

namespace hub::platform {
namespace {

// A plug-in bundle is a folder; the Restart Manager takes files. Real bundles hold a handful.
constexpr std::size_t kMostFiles = 256;

std::vector<std::wstring> files_at(std::span<const std::filesystem::path> paths) {
  std::vector<std::wstring> files;
  for (const auto& path : paths) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) {
      if (std::filesystem::exists(path, error)) files.push_back(path.native());
      continue;
    }
    // The cap counts files from all paths together: a folder reached with 256 already gathered
    // adds none. An error ends this folder's walk but keeps what it found.
    for (std::filesystem::recursive_directory_iterator it(path, error), end;
         !error && it != end && files.size() < kMostFiles; it.increment(error)) {
      std::error_code type_error;
      if (it->is_regular_file(type_error)) files.push_back(it->path().native());
    }
  }
  return files;
}

std::string executable_name(const RM_PROCESS_INFO& process) {
  HANDLE handle =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.Process.dwProcessId);
  std::wstring image(MAX_PATH * 4, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  bool named = handle != nullptr && ::QueryFullProcessImageNameW(handle, 0, image.data(), &size);
  if (handle != nullptr) ::CloseHandle(handle);
  // Without access to the process, the Restart Manager's own name for it has to do.
  if (!named) return windows_impl::narrow(process.strAppName);
  image.resize(size);
  return windows_impl::narrow(std::filesystem::path(image).filename().native());
}

}  // namespace

std::vector<std::string> processes_using(std::span<const std::filesystem::path> paths) {
  std::vector<std::string> names;
  auto files = files_at(paths);
  if (files.empty()) return names;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS) return names;
  // Points into the strings of `files`, which must stay unchanged until they are registered.
  std::vector<LPCWSTR> names_of_files;
  for (const auto& file : files) names_of_files.push_back(file.c_str());
  std::vector<RM_PROCESS_INFO> found;
  if (::RmRegisterResources(session, static_cast<UINT>(names_of_files.size()),
                            names_of_files.data(), 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    // The list may grow between the two calls; a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
      UINT needed = 0;
      // The first round offers no room. If three processes are found, it reports ERROR_MORE_DATA
      // and `needed` 3; the next offers three entries, and should only two remain, `count` cuts
      // the list to two.
      UINT count = static_cast<UINT>(found.size());
      DWORD reasons = 0;
      DWORD result = ::RmGetList(session, &needed, &count, found.data(), &reasons);
      if (result == ERROR_SUCCESS) {
        found.resize(count);
        break;
      }
      found.clear();
      if (result != ERROR_MORE_DATA) break;
      found.resize(needed);
    }
  }
  ::RmEndSession(session);
  const DWORD self = ::GetCurrentProcessId();
  for (const auto& process : found) {
    if (process.Process.dwProcessId == self) continue;
    auto name = executable_name(process);
    // Two processes of one program give its name twice.
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace hub::platform
