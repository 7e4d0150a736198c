#pragma once

#include <filesystem>

namespace hub::platform::windows_impl {

// GetTempPath2W's shape; it exists from Windows 10 build 20348 and Windows 11 on.
using GetTempPath2Function = unsigned long(__stdcall*)(unsigned long, wchar_t*);

// The temporary folder through `get_temp_path2`, or GetTempPathW where the system has none
// (nullptr).
std::filesystem::path temp_dir_through(GetTempPath2Function get_temp_path2);

}  // namespace hub::platform::windows_impl
