// Stands in for a running Hub in the setup's tests: a window of the Hub's class that, asked to
// close, either closes ("closes") or stays ("stays"). It appends "running" to the record file
// once its window exists and "asked to close" for each WM_CLOSE.
// Usage: running_hub_stand_in closes|stays RECORD
#include <stdio.h>
#include <string.h>
#include <windows.h>

static int stays;
static const char* record_path;

static void note(const char* line) {
  FILE* record = fopen(record_path, "ab");
  if (record == NULL) return;
  fprintf(record, "%s\n", line);
  fclose(record);
}

static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      note("asked to close");
      if (!stays) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  stays = strcmp(argv[1], "stays") == 0;
  record_path = argv[2];
  WNDCLASSW window_class = {0};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(NULL);
  window_class.lpszClassName = L"HalvaneHubMainWindow";
  if (RegisterClassW(&window_class) == 0) return 3;
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Halvane Hub", WS_OVERLAPPEDWINDOW,
                                0, 0, 200, 200, NULL, NULL, window_class.hInstance, NULL);
  if (window == NULL) return 4;
  note("running");
  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
