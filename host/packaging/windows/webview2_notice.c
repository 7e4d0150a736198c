// The MSI's word to the user when the WebView2 Runtime is missing and the package carries no
// bootstrapper: a warning that a full or basic interface shows and a quiet install logs. The
// text is the package's WEBVIEW2_NOTICE property, so it is written in one place with the setup's.
#include <windows.h>
// msiquery.h needs the types windows.h and msi.h bring.
#include <msi.h>
#include <msiquery.h>

__declspec(dllexport) UINT __stdcall TellWebView2Missing(MSIHANDLE install) {
  WCHAR notice[1024];
  DWORD length = sizeof notice / sizeof notice[0];
  if (MsiGetPropertyW(install, L"WEBVIEW2_NOTICE", notice, &length) != ERROR_SUCCESS) {
    return ERROR_SUCCESS;
  }
  MSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 0, L"[1]");
  MsiRecordSetStringW(record, 1, notice);
  MsiProcessMessage(install, (INSTALLMESSAGE)(INSTALLMESSAGE_WARNING | MB_OK | MB_ICONWARNING),
                    record);
  MsiCloseHandle(record);
  // Never a reason to stop: the Hub itself names the missing runtime when it starts.
  return ERROR_SUCCESS;
}
