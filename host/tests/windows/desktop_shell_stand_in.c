// Stands in for the desktop's shell, which Wine's desktop lacks: it makes a window of its own
// the session's shell window, writes "ready" to RECORD once it is, and ends when that window is
// closed.
// Usage: desktop_shell_stand_in RECORD
#include <stdio.h>
#include <windows.h>

// Exported by user32, but not declared by the toolchain's headers.
BOOL WINAPI SetShellWindow(HWND window);

static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  WNDCLASSW window_class = {0};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(NULL);
  window_class.lpszClassName = L"HalvaneTestDesktopShell";
  if (RegisterClassW(&window_class) == 0) return 3;
  // Message-only: it needs no display, which the tests' Wine may lack.
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Desktop", 0, 0, 0, 0, 0,
                                HWND_MESSAGE, NULL, window_class.hInstance, NULL);
  if (window == NULL) return 4;
  // Refused while another shell window exists.
  if (!SetShellWindow(window) || GetShellWindow() != window) return 5;
  FILE* record = fopen(argv[1], "wb");
  if (record == NULL) return 6;
  fputs("ready\n", record);
  fclose(record);
  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
