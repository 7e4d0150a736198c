#pragma once

// The browser process that a real runtime keeps per user data folder: it outlives Close for a
// while, and a second environment on the same folder before it has exited finds the folder in
// use. A file in the folder stands for it, so a restarted Hub (another process) sees it too.
#include <string>

namespace wv2double {

inline constexpr wchar_t kDoubleVersion[] = L"130.0.2849.56";
inline constexpr unsigned kBrowserExitDelayMs = 1000;

void browser_process_started(const std::wstring& user_data_folder);
void browser_process_closing();
// The browser process failed: it is gone once its other processes have followed it.
void browser_process_failed();
bool browser_process_has_failed();
void browser_process_ended();
// The Hub's process ends: its browser process follows a little later.
void browser_process_orphaned();

}  // namespace wv2double
