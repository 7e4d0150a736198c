#include "shell/windows/loader.h"

#include "core/strings.h"
#include "platform/windows/text.h"
#include "shell/runtime_version.h"
#include "shell/windows/com.h"

namespace hub::win {

ErrorOr<Loader> load_webview2() {
  HMODULE module =
      ::LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (module == nullptr) {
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
  return loader;
}

ErrorOr<std::wstring> installed_runtime(const Loader& loader) {
  CoString version;
  HRESULT result = loader.available_version(nullptr, version.put());
  if (FAILED(result) || version.empty()) return fail(kRuntimeMissing);
  return std::wstring(version.get());
}

namespace {

void tell_user(const std::wstring& text) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE &&
      ::GetFileType(error) != FILE_TYPE_UNKNOWN) {
    return;
  }
  ::MessageBoxW(nullptr, text.c_str(), L"Halvane Hub", MB_OK | MB_ICONERROR);
}

}  // namespace

void tell_user_runtime_missing() {
  std::wstring text =
      L"Halvane Hub needs the Microsoft Edge WebView2 Runtime, which is not installed on this "
      L"computer.\n\nInstall it from ";
  text += kRuntimeDownloadPage;
  text += L" and start Halvane Hub again.";
  tell_user(text);
}

void tell_user_web_view_failed(const std::string& reason) {
  std::wstring text = L"Halvane Hub cannot open its window: ";
  text += platform::windows_impl::widen(reason);
  text +=
      L".\n\nRestart the computer and start Halvane Hub again. If it still fails, reinstall "
      L"the Microsoft Edge WebView2 Runtime from ";
  text += kRuntimeDownloadPage;
  text += L".";
  tell_user(text);
}

void tell_user_runtime_too_old(const std::wstring& found) {
  std::wstring text =
      L"Halvane Hub needs a newer Microsoft Edge WebView2 Runtime. This computer has version ";
  text += found;
  text += L"; Halvane Hub needs ";
  text += platform::windows_impl::widen(kOldestWebViewRuntime);
  text += L" or newer.\n\nInstall the latest one from ";
  text += kRuntimeDownloadPage;
  text += L" and start Halvane Hub again.";
  tell_user(text);
}

void tell_user_loader_missing(const std::string& reason) {
  std::wstring text = L"Halvane Hub cannot open its window: ";
  text += platform::windows_impl::widen(reason);
  text += L".\n\nInstall Halvane Hub again to restore its files.";
  tell_user(text);
}

void tell_user_web_view_ended(const std::string& reason) {
  std::wstring text = L"Halvane Hub had to close its window: ";
  text += platform::windows_impl::widen(reason);
  text +=
      L".\n\nStart Halvane Hub again. If this keeps happening, restart the computer or "
      L"reinstall the Microsoft Edge WebView2 Runtime from ";
  text += kRuntimeDownloadPage;
  text += L".";
  tell_user(text);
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
