// Stands in for the Evergreen WebView2 bootstrapper in the installers' tests: appends its
// command line to ProgramData\webview2-bootstrapper.txt and, as the real one does when it
// installs for the machine, writes the runtime's version `pv` under the EdgeUpdate client key
// in the 32-bit view. With ProgramData\webview2-offline.txt present it installs nothing and
// fails, as the real one does on a machine that cannot reach the runtime's download.
#include <windows.h>
// shlobj.h needs the types windows.h brings.
#include <shlobj.h>
#include <stdio.h>

int main(void) {
  WCHAR path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(NULL, CSIDL_COMMON_APPDATA, NULL, 0, path))) return 3;
  lstrcatW(path, L"\\webview2-bootstrapper.txt");
  FILE* record = _wfopen(path, L"ab");
  if (record == NULL) return 4;
  fprintf(record, "%ls\n", GetCommandLineW());
  fclose(record);
  if (FAILED(SHGetFolderPathW(NULL, CSIDL_COMMON_APPDATA, NULL, 0, path))) return 3;
  lstrcatW(path, L"\\webview2-offline.txt");
  if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return 7;

  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                      L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\"
                      L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                      0, NULL, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, NULL, &key,
                      NULL) != ERROR_SUCCESS) {
    return 5;
  }
  static const WCHAR version[] = L"131.0.2903.99";
  LONG written = RegSetValueExW(key, L"pv", 0, REG_SZ, (const BYTE*)version, sizeof version);
  RegCloseKey(key);
  return written == ERROR_SUCCESS ? 0 : 6;
}
