#pragma once

#include <string>

#include "core/error.h"
#include "shell/windows/webview2.h"

namespace hub::win {

// WebView2Loader.dll beside the program, loaded at start: the SDK's static loader is built
// for another compiler, and the DLL's absence is then a message instead of a refusal to start.
struct Loader {
  decltype(&::CreateCoreWebView2EnvironmentWithOptions) create_environment = nullptr;
  decltype(&::GetAvailableCoreWebView2BrowserVersionString) available_version = nullptr;
};

ErrorOr<Loader> load_webview2();

// The runtime's version, or the missing runtime's text.
ErrorOr<std::wstring> installed_runtime(const Loader& loader);

// What the user reads when no runtime is installed; stderr also gets it (see run_shell).
inline constexpr const char* kRuntimeMissing =
    "the Microsoft Edge WebView2 Runtime is not installed on this computer";
inline constexpr const wchar_t* kRuntimeDownloadPage =
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

// A GUI program's standard error reaches no one unless it was redirected; then a message box
// would only stall an automated run, so the box comes up only when standard error goes
// nowhere.
void tell_user_runtime_missing();
// The same box when the runtime is there but the web view cannot be made (access denied, a
// profile in use); `reason` is also the standard-error line.
void tell_user_web_view_failed(const std::string& reason);

}  // namespace hub::win
