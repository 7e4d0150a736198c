#include "shell/windows/main_window.h"

#include "platform/windows/text.h"

namespace hub::win {
namespace {

constexpr wchar_t kClassName[] = L"HalvaneHubMainWindow";
constexpr UINT kAnswersWaiting = WM_APP + 1;
constexpr UINT kRestart = WM_APP + 2;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr int kIconResource = 1;

}  // namespace

ErrorOr<void> MainWindow::register_class() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  // Until create() links the window to its object, the procedure hands everything on.
  window_class.lpfnWndProc = &MainWindow::procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.hIcon = ::LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(kIconResource));
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kClassName;
  if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(Error::from_os(static_cast<int>(::GetLastError())));
  }
  return {};
}

MainWindow::MainWindow(const ShellOptions& options, Events events)
    : width_(options.width),
      height_(options.height),
      min_width_(options.min_width),
      min_height_(options.min_height),
      events_(std::move(events)) {}

ErrorOr<std::unique_ptr<MainWindow>> MainWindow::create(const ShellOptions& options,
                                                        Events events) {
  TRY(register_class());
  std::unique_ptr<MainWindow> window(new MainWindow(options, std::move(events)));
  // The system places the window; its size follows once the window knows its monitor's DPI.
  HWND hwnd = ::CreateWindowExW(0, kClassName, platform::windows_impl::widen(options.title).c_str(),
                                kStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (hwnd == nullptr) return std::unexpected(Error::from_os(static_cast<int>(::GetLastError())));
  window->hwnd_ = hwnd;
  ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
  SIZE size = window->outer_size_for(window->width_, window->height_);
  ::SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return window;
}

MainWindow::~MainWindow() {
  if (hwnd_ != nullptr && ::IsWindow(hwnd_)) {
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
}

void MainWindow::show() {
  ::ShowWindow(hwnd_, SW_SHOWNORMAL);
  ::SetForegroundWindow(hwnd_);
}

void MainWindow::attach(ICoreWebView2Controller* controller) {
  controller_ = controller;
  fit_controller();
  // Keys reach the page from the start, without a click into the window first.
  controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void MainWindow::post_answers_waiting(HWND hwnd) {
  ::PostMessageW(hwnd, kAnswersWaiting, 0, 0);
}
void MainWindow::post_restart(HWND hwnd) {
  ::PostMessageW(hwnd, kRestart, 0, 0);
}

SIZE MainWindow::outer_size_for(int inner_width, int inner_height) const {
  const UINT dpi = ::GetDpiForWindow(hwnd_);
  RECT rect{0, 0, ::MulDiv(inner_width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            ::MulDiv(inner_height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  ::AdjustWindowRectExForDpi(&rect, kStyle, FALSE, 0, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

void MainWindow::fit_controller() {
  if (controller_ == nullptr) return;
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  controller_->put_Bounds(client);
}

LRESULT CALLBACK MainWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* window = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  return window->handle_message(message, wparam, lparam);
}

LRESULT MainWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      SIZE minimum = outer_size_for(min_width_, min_height_);
      reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = {minimum.cx, minimum.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's suggestion keeps the same logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      fit_controller();
      return 0;
    }
    case WM_SIZE:
      if (controller_ != nullptr) {
        controller_->put_IsVisible(wparam != SIZE_MINIMIZED);
        fit_controller();
      }
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      // Keeps the web view's own pop-ups (selects, tooltips) beside the window.
      if (controller_ != nullptr) controller_->NotifyParentWindowPositionChanged();
      break;
    case kAnswersWaiting:
      if (events_.answers_waiting) events_.answers_waiting();
      return 0;
    case kRestart:
      if (events_.restart) events_.restart();
      ::DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      controller_ = nullptr;
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace hub::win
