/*
 * Keeps a marker file in the user data folder that tells later processes whether a browser process
 * still holds it. Starting reads what an earlier process left there, reports a fault if the folder
 * is still taken, then claims the file with "running". A failure or an orphaned exit replaces that
 * with the time the process will be gone, and a normal end deletes the file. The marker path is
 * set only by starting, so the other functions leave the disk alone before that.
 */
#include "browser_process.h"

// shlobj.h needs the types of windows.h before it.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <optional>

#include "session.h"

namespace wv2double {
namespace {

std::wstring marker;
std::optional<ULONGLONG> closed_at;
bool failed = false;

ULONGLONG now() {
  FILETIME time;
  ::GetSystemTimeAsFileTime(&time);
  // FILETIME counts units of 100 ns, so dividing by 10000 gives milliseconds. It is system time,
  // so another process can compare it with its own.
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32 | time.dwLowDateTime) / 10000;
}

}  // namespace

void browser_process_started(const std::wstring& user_data_folder) {
  ::SHCreateDirectoryExW(nullptr, user_data_folder.c_str(), nullptr);
  marker = user_data_folder + L"\\double-browser-process";
  std::ifstream earlier{std::filesystem::path(marker)};
  std::string state;
  if (earlier >> state) {
    // "running", or the time the earlier browser process will have ended by.
    if (state == "running" || std::stoull(state) > now()) {
      Session::get().fault("profile_in_use",
                           "an environment was created on a user data folder whose browser "
                           "process has not exited");
    }
  }
  earlier.close();
  std::ofstream(std::filesystem::path(marker), std::ios::trunc) << "running";
}

void browser_process_closing() {
  closed_at = now();
}

void browser_process_failed() {
  failed = true;
  closed_at = now();
  if (!marker.empty()) {
    std::ofstream(std::filesystem::path(marker), std::ios::trunc)
        << *closed_at + kBrowserExitDelayMs;
  }
}

bool browser_process_has_failed() {
  return failed;
}

void browser_process_ended() {
  if (!marker.empty()) ::DeleteFileW(marker.c_str());
  marker.clear();
}

void browser_process_orphaned() {
  if (marker.empty() || ::GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  // Closed at 5000, this writes 6000: a start at 5999 faults, one at 6000 does not.
  std::ofstream(std::filesystem::path(marker), std::ios::trunc)
      << closed_at.value_or(now()) + kBrowserExitDelayMs;
}

}  // namespace wv2double
