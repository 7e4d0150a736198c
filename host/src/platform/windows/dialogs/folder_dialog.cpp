/*
 * Shows the system's folder picker and returns the chosen path, nothing when the user cancels, or
 * an error. The caller blocks while a short-lived thread sets up COM, runs the dialog and tears
 * COM down again.
 */
#include "platform/folder_dialog.h"

#include <objbase.h>
#include <shobjidl.h>
#include <windows.h>

#include <thread>

#include "platform/windows/text.h"

namespace hub::platform {
namespace {

using Choice = ErrorOr<std::optional<std::filesystem::path>>;

// The Hub's main window of this process, so the dialog is modal to it.
HWND hub_window() {
  const DWORD self = ::GetCurrentProcessId();
  HWND window = nullptr;
  // Each search goes on after the window found last, because another process may have a window of
  // the same class. With none of our own the result is null and the dialog has no owner.
  while ((window = ::FindWindowExW(nullptr, window, L"HalvaneHubMainWindow", nullptr)) != nullptr) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == self) return window;
  }
  return nullptr;
}

// Keeps the low 16 bits of the result, which for a wrapped Win32 error are its number: 0x80070005
// becomes 5.
Choice failed(HRESULT result) {
  return std::unexpected(Error::from_os(static_cast<int>(HRESULT_CODE(result))));
}

// Owns one COM reference and releases it on every way out of the scope. In show() this happens
// before the thread calls CoUninitialize, after which the interfaces must not be touched.
template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p != nullptr) p->Release();
  }
};

Choice show(FolderPurpose purpose) {
  Released<IFileOpenDialog> dialog;
  HRESULT result = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(&dialog.p));
  if (FAILED(result)) return failed(result);
  FILEOPENDIALOGOPTIONS options = 0;
  // The present options are read first so that the new flags add to the defaults instead of
  // replacing them.
  dialog.p->GetOptions(&options);
  dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  const bool exporting = purpose == FolderPurpose::Export;
  dialog.p->SetTitle(exporting ? L"Choose a folder for the installers"
                               : L"Choose the folder to install from");
  dialog.p->SetOkButtonLabel(exporting ? L"Save here" : L"Open");
  result = dialog.p->Show(hub_window());
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  if (FAILED(result)) return failed(result);
  Released<IShellItem> item;
  result = dialog.p->GetResult(&item.p);
  if (FAILED(result)) return failed(result);
  PWSTR name = nullptr;
  result = item.p->GetDisplayName(SIGDN_FILESYSPATH, &name);
  if (FAILED(result)) return failed(result);
  std::filesystem::path chosen(name);
  ::CoTaskMemFree(name);
  return chosen;
}

}  // namespace

ErrorOr<std::optional<std::filesystem::path>> choose_folder_dialog(FolderPurpose purpose) {
  // A thread of its own: the dialog needs a single-threaded apartment, which the calling
  // worker may not have.
  Choice choice = fail("no folder dialog");
  std::thread([&] {
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // A failed CoInitializeEx must not be paired with CoUninitialize, hence the early return.
    if (FAILED(com)) {
      choice = failed(com);
      return;
    }
    choice = show(purpose);
    ::CoUninitialize();
  }).join();
  // The join has finished, so the thread's write to choice, captured by reference, is complete
  // here.
  return choice;
}

}  // namespace hub::platform
