// The MSI's check of the WebView2 Runtime. Windows Installer compares versions only as text, and
// its registry search runs once, before anything is installed, so both are done here:
// FindWebView2 marks WEBVIEW2_NEEDED before the install when no runtime of WEBVIEW2_OLDEST or
// newer is there (the bootstrapper, when the package has one, runs then), and
// TellWebView2Missing looks again once the install is done and warns the user (a full or basic
// interface shows it, a quiet install logs it) with WEBVIEW2_NOTICE when it is still not there.
// The texts are the package's properties, written in one place with the setup's.
#include <windows.h>
// msiquery.h needs the types windows.h and msi.h bring.
#include <msi.h>
#include <msiquery.h>

#define CLIENT_KEY \
  L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

// Up to four numbers parted by dots; FALSE for anything else.
static BOOL parse_version(const WCHAR* text, unsigned long parts[4]) {
  int count = 0;
  for (int i = 0; i < 4; ++i) parts[i] = 0;
  while (count < 4) {
    if (*text < L'0' || *text > L'9') return FALSE;
    unsigned long value = 0;
    while (*text >= L'0' && *text <= L'9') {
      if (value > 100000000UL) return FALSE;
      value = value * 10 + (unsigned long)(*text++ - L'0');
    }
    parts[count++] = value;
    if (*text == 0) return TRUE;
    if (*text++ != L'.') return FALSE;
  }
  return FALSE;
}

static BOOL new_enough(const WCHAR* found, const WCHAR* oldest) {
  unsigned long have[4], need[4];
  if (!parse_version(found, have) || !parse_version(oldest, need)) return FALSE;
  // 0.0.0.0 is what the runtime's uninstaller leaves.
  if ((have[0] | have[1] | have[2] | have[3]) == 0) return FALSE;
  for (int i = 0; i < 4; ++i) {
    if (have[i] != need[i]) return have[i] > need[i];
  }
  return TRUE;
}

static BOOL client_new_enough(HKEY root, REGSAM view, const WCHAR* oldest) {
  HKEY key;
  if (RegOpenKeyExW(root, CLIENT_KEY, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
    return FALSE;
  }
  WCHAR found[64];
  DWORD type = 0, size = sizeof found - sizeof found[0];
  LONG read = RegQueryValueExW(key, L"pv", NULL, &type, (BYTE*)found, &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return FALSE;
  found[size / sizeof found[0]] = 0;
  return new_enough(found, oldest);
}

// Machine-wide in the 32-bit view, or for this user.
static BOOL runtime_there(MSIHANDLE install) {
  WCHAR oldest[64];
  DWORD length = sizeof oldest / sizeof oldest[0];
  if (MsiGetPropertyW(install, L"WEBVIEW2_OLDEST", oldest, &length) != ERROR_SUCCESS) return FALSE;
  return client_new_enough(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, oldest) ||
         client_new_enough(HKEY_CURRENT_USER, 0, oldest);
}

__declspec(dllexport) UINT __stdcall FindWebView2(MSIHANDLE install) {
  if (!runtime_there(install)) MsiSetPropertyW(install, L"WEBVIEW2_NEEDED", L"1");
  return ERROR_SUCCESS;
}

__declspec(dllexport) UINT __stdcall TellWebView2Missing(MSIHANDLE install) {
  if (runtime_there(install)) return ERROR_SUCCESS;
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
