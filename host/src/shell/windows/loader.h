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

// The loader, once it loaded and found a runtime new enough; otherwise the user has been told
// why not (standard error, or the box when it goes nowhere).
ErrorOr<Loader> webview2_ready();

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
// The runtime is older than kOldestWebViewRuntime: `found` is its version.
void tell_user_runtime_too_old(const std::wstring& found);
// WebView2Loader.dll is missing or broken: the Hub's own files are incomplete.
void tell_user_loader_missing(const std::string& reason);
// The web view went away while the Hub ran and could not be brought back.
void tell_user_web_view_ended(const std::string& reason);

}  // namespace hub::win
