// Stands in for the Hub at a restart: started without HUB_RESTARTED it restarts itself as the
// Hub does (platform::exec_self); the instance it starts writes its arguments, one per line in
// UTF-8, to the file HUB_ARGV_RECORD names, complete or not at all.
#include <windows.h>
// shellapi.h needs the types windows.h brings.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/text.h"

int main(int argc, char** argv) {
  if (::GetEnvironmentVariableW(L"HUB_RESTARTED", nullptr, 0) == 0) {
    ::SetEnvironmentVariableW(L"HUB_RESTARTED", L"1");
    // The narrow arguments, as main() receives them: what exec_self must not rely on.
    hub::platform::exec_self(std::vector<std::string>(argv, argv + argc));
    return 7;
  }
  wchar_t record[MAX_PATH * 4];
  DWORD length = ::GetEnvironmentVariableW(L"HUB_ARGV_RECORD", record, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) return 3;
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return 4;
  std::wstring partial = std::wstring(record) + L".part";
  {
    std::ofstream out(std::filesystem::path(partial), std::ios::binary);
    out << hub::platform::windows_impl::narrow(::GetCommandLineW()) << "\n";
    for (int i = 1; i < count; ++i) out << hub::platform::windows_impl::narrow(arguments[i]) << "\n";
  }
  ::LocalFree(arguments);
  return ::MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
