#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/text.h"

namespace hub::platform {

std::intptr_t shell_execute(std::string_view verb, std::string_view file,
                            std::optional<std::string_view> parameters) {
  std::wstring wide_verb = windows_impl::widen(verb);
  std::wstring wide_file = windows_impl::widen(file);
  // Absent parameters reach the shell as a null pointer, while present but empty ones stay an
  // empty string.
  std::wstring wide_parameters = parameters ? windows_impl::widen(*parameters) : std::wstring();
  // The shell may hand the file to a COM-based handler; it asks for an initialised apartment.
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  HINSTANCE result =
      ::ShellExecuteW(nullptr, wide_verb.c_str(), wide_file.c_str(),
                      parameters ? wide_parameters.c_str() : nullptr, nullptr, SW_SHOWNORMAL);
  // S_FALSE, for a thread already initialised, also counts as success and needs its matching call;
  // a failed initialisation must not be undone.
  if (SUCCEEDED(com)) ::CoUninitialize();
  return reinterpret_cast<std::intptr_t>(result);
}

EndedProgram shell_execute_and_wait(std::string_view verb, std::string_view file,
                                    std::optional<std::string_view> parameters) {
  std::wstring wide_verb = windows_impl::widen(verb);
  std::wstring wide_file = windows_impl::widen(file);
  std::wstring wide_parameters = parameters ? windows_impl::widen(*parameters) : std::wstring();
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // NOCLOSEPROCESS makes the shell return a process handle, which must be closed here. NOASYNC
  // keeps the call from returning before the launch is done, since the apartment is left right
  // after it.
  SHELLEXECUTEINFOW info{.cbSize = sizeof(SHELLEXECUTEINFOW),
                         .fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC,
                         .lpVerb = wide_verb.c_str(),
                         .lpFile = wide_file.c_str(),
                         .lpParameters = parameters ? wide_parameters.c_str() : nullptr,
                         .nShow = SW_SHOWNORMAL};
  BOOL started = ::ShellExecuteExW(&info);
  if (SUCCEEDED(com)) ::CoUninitialize();
  // The same codes as ShellExecuteW: hInstApp carries them either way.
  auto code = reinterpret_cast<std::intptr_t>(info.hInstApp);
  // The two branches keep the code in step with `started`: a failure never reports more than 32
  // (it becomes 0), and a success never reports 32 or less (it becomes 42).
  if (!started) return {.code = code <= 32 ? code : 0};
  EndedProgram ended{.code = code > 32 ? code : 42};
  // A program handed to a running one (through DDE) gives no process to wait for.
  if (info.hProcess != nullptr) {
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD exit_code = 0;
    // exit_code is filled in only when there was a process to wait for and its code could be read.
    if (::GetExitCodeProcess(info.hProcess, &exit_code)) ended.exit_code = exit_code;
    ::CloseHandle(info.hProcess);
  }
  return ended;
}

// Windows starts its own installers.
std::optional<std::string> installer_runtime_missing() {
  return std::nullopt;
}

}  // namespace hub::platform
