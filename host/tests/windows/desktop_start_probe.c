// Stands in for the Hub that a start as the desktop's user starts, whoever starts it (Explorer
// passes on its own environment, not the caller's): writes its working folder, then its
// arguments as the system splits them, one per line in UTF-8, to started.txt beside itself.
// The file appears complete or not at all.
#include <windows.h>
// shellapi.h needs the types windows.h brings.
#include <shellapi.h>
#include <stdio.h>

static void put(FILE* out, const WCHAR* text) {
  char utf8[4096];
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  fputs(length > 0 ? utf8 : "?", out);
  fputc('\n', out);
}

int main(void) {
  WCHAR record[MAX_PATH], partial[MAX_PATH + 8], folder[MAX_PATH];
  DWORD length = GetModuleFileNameW(NULL, record, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 3;
  WCHAR* name = wcsrchr(record, L'\\');
  if (name == NULL || (size_t)(name - record) + 13 >= MAX_PATH) return 3;
  lstrcpyW(name + 1, L"started.txt");
  lstrcpyW(partial, record);
  lstrcatW(partial, L".part");
  if (GetCurrentDirectoryW(MAX_PATH, folder) == 0) return 4;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == NULL) return 4;
  FILE* out = _wfopen(partial, L"wb");
  if (out == NULL) return 5;
  put(out, folder);
  for (int i = 1; i < count; ++i) put(out, argv[i]);
  fclose(out);
  LocalFree(argv);
  return MoveFileExW(partial, record, MOVEFILE_REPLACE_EXISTING) ? 0 : 6;
}
