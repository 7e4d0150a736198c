// Stands in for a program the Hub starts (an installer, msiexec): writes its whole command line,
// then the arguments as the system splits it, one per line in UTF-8, to the file
// HUB_ARGV_RECORD names, and its working folder to that name with ".cwd" added, before it. The
// files appear complete or not at all.
#include <windows.h>
// shellapi.h needs the types windows.h brings.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/windows/text.h"

int main() {
  wchar_t record[MAX_PATH * 4];
  DWORD length = ::GetEnvironmentVariableW(L"HUB_ARGV_RECORD", record, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) return 3;
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return 4;
  std::wstring partial = std::wstring(record) + L".part";
  {
    std::ofstream out(std::filesystem::path(partial), std::ios::binary);
    out << hub::platform::windows_impl::narrow(std::filesystem::current_path().native()) << "\n";
  }
  if (!::MoveFileExW(partial.c_str(), (std::wstring(record) + L".cwd").c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
    return 5;
  }
  {
    std::ofstream out(std::filesystem::path(partial), std::ios::binary);
    out << hub::platform::windows_impl::narrow(::GetCommandLineW()) << "\n";
    for (int i = 1; i < count; ++i) out << hub::platform::windows_impl::narrow(argv[i]) << "\n";
  }
  ::LocalFree(argv);
  return ::MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
