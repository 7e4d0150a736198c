/*
 * Starts an installer through the shell and reads back this process's own command-line arguments
 * as UTF-8. The launch does not wait for the installer to end; its result is the shell's code,
 * above 32 for success.
 */
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/text.h"

namespace hub::platform {

std::intptr_t start_installer(std::string_view program, std::string_view parameters) {
  std::wstring file = windows_impl::widen(program);
  std::wstring wide_parameters = windows_impl::widen(parameters);
  // Runs on a worker thread; the shell may hand the file to a COM-based handler.
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  HINSTANCE result =
      ::ShellExecuteW(nullptr, L"open", file.c_str(), wide_parameters.c_str(), nullptr, SW_SHOW);
  // Balances only an initialisation that succeeded.
  if (SUCCEEDED(com)) ::CoUninitialize();
  return reinterpret_cast<std::intptr_t>(result);
}

std::vector<std::string> own_arguments() {
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (argv == nullptr) return arguments;
  // Index 0 is the program itself, so it is left out; a failed split of the command line also
  // gives an empty list.
  for (int i = 1; i < count; ++i) arguments.push_back(windows_impl::narrow(argv[i]));
  ::LocalFree(argv);
  return arguments;
}

}  // namespace hub::platform
