/*
 * Has the Explorer that shows the desktop start a program, so that it runs as Explorer's user and
 * not as the caller. ask_explorer walks from the list of shell windows to the desktop's window,
 * its browser, its view and at last the shell object behind that view, then calls ShellExecute on
 * it. Each link is obtained from the one before, and a missing one ends the walk with an error
 * naming the step. start_through_desktop_view wraps the walk in COM's set-up and tear-down.
 */
#include "platform/windows/desktop_view_start.h"

#include <objbase.h>
#include <windows.h>
// After windows.h, whose types these need.
#include <exdisp.h>
#include <shldisp.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>

#include "core/strings.h"

namespace hub::platform::windows_impl {
namespace {

// Holds one COM reference, filled through `&x.p` while still null; filling it twice would leak the
// first reference.
template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p != nullptr) p->Release();
  }
};

// Owns a BSTR variant.
struct Text {
  VARIANT v{};
  explicit Text(const std::wstring& text) {
    v.vt = VT_BSTR;
    v.bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  ~Text() { ::VariantClear(&v); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
};

// Sixteen characters suffice: a 32-bit result prints as ten, such as 0x80070005, plus the
// terminator.
std::unexpected<Error> refused(const char* step, HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
  return fail(concat("the desktop's Explorer did not start the program (", step, ": ", code, ")"));
}

// The desktop's folder view hands out the shell's own dispatch object, which runs in Explorer.
ErrorOr<void> ask_explorer(const std::filesystem::path& program, const std::wstring& parameters,
                           const std::filesystem::path& folder) {
  Released<IShellWindows> windows;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_PPV_ARGS(&windows.p));
  if (FAILED(hr)) return refused("no shell windows", hr);
  // These variants hold a number or nothing, so unlike Text they need no clearing.
  VARIANT desktop{};
  desktop.vt = VT_I4;
  desktop.lVal = CSIDL_DESKTOP;
  VARIANT root{};
  long window = 0;
  Released<IDispatch> browser_dispatch;
  hr = windows.p->FindWindowSW(&desktop, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH,
                               &browser_dispatch.p);
  // S_FALSE: no desktop window is registered.
  if (hr != S_OK || browser_dispatch.p == nullptr) return refused("no desktop window", hr);
  Released<IServiceProvider> services;
  hr = browser_dispatch.p->QueryInterface(IID_PPV_ARGS(&services.p));
  if (FAILED(hr)) return refused("no services", hr);
  Released<IShellBrowser> browser;
  hr = services.p->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(&browser.p));
  if (FAILED(hr)) return refused("no browser", hr);
  Released<IShellView> view;
  hr = browser.p->QueryActiveShellView(&view.p);
  // A call can succeed and still give no view, hence the null test; the message then shows a
  // success code.
  if (FAILED(hr) || view.p == nullptr) return refused("no view", hr);
  Released<IDispatch> background;
  hr = view.p->GetItemObject(SVGIO_BACKGROUND, IID_PPV_ARGS(&background.p));
  if (FAILED(hr)) return refused("no view background", hr);
  Released<IShellFolderViewDual> folder_view;
  hr = background.p->QueryInterface(IID_PPV_ARGS(&folder_view.p));
  if (FAILED(hr)) return refused("no folder view", hr);
  Released<IDispatch> application;
  hr = folder_view.p->get_Application(&application.p);
  if (FAILED(hr) || application.p == nullptr) return refused("no application", hr);
  Released<IShellDispatch2> shell;
  hr = application.p->QueryInterface(IID_PPV_ARGS(&shell.p));
  if (FAILED(hr)) return refused("no shell dispatch", hr);

  // ShellExecute takes the file as a bare BSTR, not a variant, so it is freed by hand, before the
  // result is looked at, to cover both outcomes.
  BSTR file =
      ::SysAllocStringLen(program.native().data(), static_cast<UINT>(program.native().size()));
  Text arguments(parameters);
  Text directory(folder.native());
  Text verb(L"open");
  VARIANT show{};
  show.vt = VT_I4;
  show.lVal = SW_SHOWNORMAL;
  // Explorer decides when the started program may take the foreground; let it hand that on.
  ::AllowSetForegroundWindow(ASFW_ANY);
  hr = shell.p->ShellExecute(file, arguments.v, directory.v, verb.v, show);
  ::SysFreeString(file);
  if (FAILED(hr)) return refused("start", hr);
  return {};
}

}  // namespace

ErrorOr<void> start_through_desktop_view(const std::filesystem::path& program,
                                         const std::wstring& parameters,
                                         const std::filesystem::path& folder) {
  // Fails if the thread already joined COM in another mode. COM is usable then too, so the result
  // is not treated as an error here.
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  auto started = ask_explorer(program, parameters, folder);
  // Balances only a successful initialisation, S_FALSE included. The interfaces were released when
  // ask_explorer returned, as they must be before COM closes.
  if (SUCCEEDED(com)) ::CoUninitialize();
  return started;
}

}  // namespace hub::platform::windows_impl
