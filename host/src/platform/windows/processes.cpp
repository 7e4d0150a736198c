/*
 * Lists the executable names of the processes in one system snapshot, converted to UTF-8. A failed
 * snapshot gives an empty list, and two processes of one program give its name twice.
 */
#include <windows.h>
#include <tlhelp32.h>

#include "platform/platform.h"
#include "platform/windows/text.h"

namespace hub::platform {

std::vector<std::string> running_executables() {
  std::vector<std::string> names;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return names;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    names.push_back(windows_impl::narrow(entry.szExeFile));
  }
  CloseHandle(snapshot);
  return names;
}

}  // namespace hub::platform
