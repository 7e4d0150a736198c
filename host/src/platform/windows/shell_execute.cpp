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
  std::wstring wide_parameters = parameters ? windows_impl::widen(*parameters) : std::wstring();
  // The shell may hand the file to a COM-based handler; it asks for an initialised apartment.
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  HINSTANCE result =
      ::ShellExecuteW(nullptr, wide_verb.c_str(), wide_file.c_str(),
                      parameters ? wide_parameters.c_str() : nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) ::CoUninitialize();
  return reinterpret_cast<std::intptr_t>(result);
}

}  // namespace hub::platform
