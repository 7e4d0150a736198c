// Stands in for a Hub that calls what the WebView2 double leaves out: through the
// WebView2Loader.dll beside it, one such slot of each object the double hands out (the deepest
// interfaces' too), each of which must answer E_NOTIMPL; then it closes the web view as the Hub
// does. Ends with 0 when every call answered E_NOTIMPL, 1 otherwise, 2 when the set-up failed.
#include <cstdio>

#include "shell/windows/com.h"
#include "shell/windows/webview2.h"

namespace {

using hub::win::ComPtr;

constexpr UINT kCall = WM_APP + 1;

int status = 2;
ComPtr<ICoreWebView2Environment> environment;
ComPtr<ICoreWebView2Controller> controller;

// E_NOTIMPL, or the call and its answer on standard error.
bool not_implemented(const char* call, HRESULT result) {
  if (result == E_NOTIMPL) return true;
  std::fprintf(stderr, "%s answered 0x%08lX, not E_NOTIMPL\n", call,
               static_cast<unsigned long>(result));
  return false;
}

// From the loop, not inside the completion, as the Hub does its work.
void call_left_out_slots() {
  ComPtr<ICoreWebView2> view;
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(controller->get_CoreWebView2(view.put())) || !view ||
      FAILED(view->get_Settings(settings.put()))) {
    return;
  }
  auto environment2 = environment.query<ICoreWebView2Environment2>(IID_ICoreWebView2Environment2);
  auto view11 = view.query<ICoreWebView2_11>(IID_ICoreWebView2_11);
  auto settings2 = settings.query<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2);
  if (!environment2 || !view11 || !settings2) return;
  EventRegistrationToken token{};
  double zoom = 0;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  bool all = true;
  all &= not_implemented("add_NewBrowserVersionAvailable",
                         environment->add_NewBrowserVersionAvailable(nullptr, &token));
  all &= not_implemented("CreateWebResourceRequest", environment2->CreateWebResourceRequest(
                                                         L"http://halvane-hub.localhost/", L"GET",
                                                         nullptr, L"", request.put()));
  all &= not_implemented("get_ZoomFactor", controller->get_ZoomFactor(&zoom));
  all &= not_implemented("ExecuteScript", view->ExecuteScript(L"1", nullptr));
  all &= not_implemented(
      "CallDevToolsProtocolMethodForSession",
      view11->CallDevToolsProtocolMethodForSession(nullptr, L"Page.enable", L"{}", nullptr));
  all &= not_implemented("put_UserAgent", settings2->put_UserAgent(L"probe"));
  status = all ? 0 : 1;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kCall:
      call_left_out_slots();
      // The web view closes before its window goes.
      if (controller) controller->Close();
      controller = {};
      ::DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

HWND make_window() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"UnimplementedCaller";
  ::RegisterClassW(&window_class);
  return ::CreateWindowExW(0, window_class.lpszClassName, L"unimplemented caller",
                           WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                           window_class.hInstance, nullptr);
}

}  // namespace

// Why it did not get as far as the calls, on standard error.
int setup_failed(const char* what) {
  std::fprintf(stderr, "%s (%lu)\n", what, ::GetLastError());
  return 2;
}

int main() {
  // The double's own imports beyond this program's come from the system's folder.
  HMODULE loader =
      ::LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loader == nullptr) return setup_failed("WebView2Loader.dll beside it cannot be loaded");
  auto create = reinterpret_cast<decltype(&::CreateCoreWebView2EnvironmentWithOptions)>(
      reinterpret_cast<void*>(
          ::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) return setup_failed("WebView2Loader.dll lacks its function");
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return setup_failed("no COM");
  const HWND hwnd = make_window();
  if (hwnd == nullptr) return setup_failed("no window");

  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring profile = std::wstring(temp) + L"unimplemented-caller";
  auto on_controller = [hwnd](HRESULT result, ICoreWebView2Controller* made) -> HRESULT {
    if (SUCCEEDED(result) && made != nullptr) {
      controller = ComPtr<ICoreWebView2Controller>::borrowed(made);
      ::PostMessageW(hwnd, kCall, 0, 0);
    } else {
      ::DestroyWindow(hwnd);
    }
    return S_OK;
  };
  auto on_environment = [&](HRESULT result, ICoreWebView2Environment* made) -> HRESULT {
    if (FAILED(result) || made == nullptr) {
      ::DestroyWindow(hwnd);
      return S_OK;
    }
    environment = ComPtr<ICoreWebView2Environment>::borrowed(made);
    HRESULT asked = made->CreateCoreWebView2Controller(
        hwnd, hub::win::make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                     IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                  on_controller)
                  .get());
    if (FAILED(asked)) ::DestroyWindow(hwnd);
    return S_OK;
  };
  if (FAILED(create(
          nullptr, profile.c_str(), nullptr,
          hub::win::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                 IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
              on_environment)
              .get()))) {
    return setup_failed("no environment");
  }
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  environment = {};
  return status;
}
