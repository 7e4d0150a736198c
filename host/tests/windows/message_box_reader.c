// Reads the message box that another program of the prefix shows: waits until a dialog with
// the caption CAPTION is on screen, writes its text (UTF-8, as it is) to standard output and
// presses its OK button. Ends with 1 when none came within SECONDS.
// Usage: message_box_reader CAPTION SECONDS
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

// The system's message box gives its text this control identifier.
#define MESSAGE_BOX_TEXT 0xFFFF

struct search {
  wchar_t caption[256];
  HWND box;
};

static BOOL CALLBACK look_at(HWND window, LPARAM parameter) {
  struct search* search = (struct search*)parameter;
  wchar_t text[256];
  // Shown only once its text is in.
  if (!IsWindowVisible(window) || !GetClassNameW(window, text, 256) || wcscmp(text, L"#32770")) {
    return TRUE;
  }
  if (!GetWindowTextW(window, text, 256) || wcscmp(text, search->caption)) return TRUE;
  search->box = window;
  return FALSE;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  struct search search = {{0}, NULL};
  MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, search.caption, 256);
  const ULONGLONG deadline = GetTickCount64() + 1000ULL * (ULONGLONG)atoi(argv[2]);
  while (search.box == NULL) {
    if (GetTickCount64() > deadline) {
      fprintf(stderr, "message_box_reader: no box \"%s\" within %s s\n", argv[1], argv[2]);
      return 1;
    }
    EnumWindows(look_at, (LPARAM)&search);
    if (search.box == NULL) Sleep(50);
  }
  static wchar_t text[8192];
  GetDlgItemTextW(search.box, MESSAGE_BOX_TEXT, text, 8192);
  static char out[32768];
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, NULL, NULL);
  _setmode(_fileno(stdout), _O_BINARY);
  if (length > 1) fwrite(out, 1, (size_t)length - 1, stdout);
  fflush(stdout);
  PostMessageW(search.box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               (LPARAM)GetDlgItem(search.box, IDOK));
  return 0;
}
