/*
 * Loads the WebView2 loader DLL, asks it for the installed runtime and tells the user when the
 * window cannot work. webview2_ready runs the steps in order: load_webview2 comes first because
 * installed_runtime calls through a pointer it fills, then the version found is compared with the
 * oldest supported one. The first step to fail calls its own tell_user function and ends the chain
 * with an error, so the caller gets a Loader only when no step refused.
 */
#include "shell/windows/loader.h"

#include "core/strings.h"
#include "platform/windows/text.h"
#include "shell/runtime_version.h"
#include "shell/windows/com.h"

namespace hub::win {

ErrorOr<Loader> load_webview2() {
  // The loader, and what it imports, from the program's folder or System32: never from the
  // current folder or PATH. System32 is needed for imports that are no known DLL.
  HMODULE module =
      ::LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    // Read at once, since a later system call may replace the thread's last error.
    auto error = Error::from_os(static_cast<int>(::GetLastError()));
    return fail(
        concat("WebView2Loader.dll beside the program cannot be loaded: ", error.message()));
  }
  Loader loader;
  // The exported names are the SDK header's declarations.
  loader.create_environment =
      reinterpret_cast<decltype(loader.create_environment)>(reinterpret_cast<void*>(
          ::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.available_version =
      reinterpret_cast<decltype(loader.available_version)>(reinterpret_cast<void*>(
          ::GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!loader.create_environment || !loader.available_version) {
    return fail("WebView2Loader.dll beside the program lacks the functions the Hub calls");
  }
  // The module handle is not freed: both pointers lead into the DLL and would dangle once it was
  // unloaded.
  return loader;
}

ErrorOr<std::wstring> installed_runtime(const Loader& loader) {
  CoString version;
  HRESULT result = loader.available_version(nullptr, version.put());
  // A failed call and an empty version both count as no runtime, so a success never holds an empty
  // text.
  if (FAILED(result) || version.empty()) return fail(kRuntimeMissing);
  return std::wstring(version.get());
}

namespace {

using platform::windows_impl::widen;

// One box for every failure: what happened, then what the user can do about it.
void tell_user(const std::wstring& what, const std::wstring& remedy) {
  // The box opens only when standard error is absent or of a type Windows cannot tell. With a
  // console, a pipe or a file there, nothing is shown and the error returned by webview2_ready
  // carries the reason.
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE &&
      ::GetFileType(error) != FILE_TYPE_UNKNOWN) {
    return;
  }
  // The closing full stops are added here, so callers pass both texts without one.
  const std::wstring text = what + L".\n\n" + remedy + L".";
  ::MessageBoxW(nullptr, text.c_str(), L"Halvane Hub", MB_OK | MB_ICONERROR);
}

// Gives a fragment without a full stop, so callers can add words such as "and start Halvane Hub
// again".
std::wstring from_download_page(const wchar_t* action) {
  return std::wstring(action) + L" from " + kRuntimeDownloadPage;
}

}  // namespace

void tell_user_runtime_missing() {
  tell_user(
      L"Halvane Hub needs the Microsoft Edge WebView2 Runtime, which is not installed on "
      L"this computer",
      from_download_page(L"Install it") + L" and start Halvane Hub again");
}

void tell_user_web_view_failed(const std::string& reason) {
  tell_user(L"Halvane Hub cannot open its window: " + widen(reason),
            L"Restart the computer and start Halvane Hub again. If it still fails, " +
                from_download_page(L"reinstall the Microsoft Edge WebView2 Runtime"));
}

void tell_user_runtime_too_old(const std::wstring& found) {
  tell_user(
      L"Halvane Hub needs a newer Microsoft Edge WebView2 Runtime. This computer has "
      L"version " +
          found + L"; Halvane Hub needs " + widen(kOldestWebViewRuntime) + L" or newer",
      from_download_page(L"Install the latest one") + L" and start Halvane Hub again");
}

void tell_user_loader_missing(const std::string& reason) {
  tell_user(L"Halvane Hub cannot open its window: " + widen(reason),
            L"Install Halvane Hub again to restore its files");
}

void tell_user_web_view_ended(const std::string& reason) {
  tell_user(L"Halvane Hub had to close its window: " + widen(reason),
            L"Start Halvane Hub again. If this keeps happening, restart the computer or " +
                from_download_page(L"reinstall the Microsoft Edge WebView2 Runtime"));
}

ErrorOr<Loader> webview2_ready() {
  auto loader = load_webview2();
  if (!loader) {
    tell_user_loader_missing(loader.error().message());
    return loader;
  }
  auto runtime = installed_runtime(*loader);
  if (!runtime) {
    tell_user_runtime_missing();
    return std::unexpected(runtime.error());
  }
  // Older runtimes lack interfaces the window needs, and would fail deep in its set-up.
  const std::string found = platform::windows_impl::narrow(*runtime);
  if (runtime_age(found) == RuntimeAge::TooOld) {
    tell_user_runtime_too_old(*runtime);
    return fail(concat("the Microsoft Edge WebView2 Runtime on this computer (", found,
                       ") is older than ", kOldestWebViewRuntime,
                       ", the oldest Halvane Hub works with"));
  }
  return loader;
}

}  // namespace hub::win
