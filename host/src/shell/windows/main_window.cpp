/*
 * Wraps a Win32 window whose messages become calls on its object. create() makes the window,
 * stores the object in the window's user data and then sizes it; from there procedure() finds the
 * object and handle_message() does the work. post() and the static posters queue messages, so
 * their effects come later, from the message loop. controller_ gates the calls to the web view: it
 * is null before attach(), after detach() and once closing begins.
 */
#include "shell/windows/main_window.h"

#include <dwmapi.h>

#include <algorithm>

#include "platform/windows/text.h"
#include "shell/windows/com.h"

namespace hub::win {
namespace {

constexpr wchar_t kClassName[] = L"HalvaneHubMainWindow";
// Private messages, from WM_APP up so that they do not collide with the system's own. kWork
// carries a heap-allocated function in its lparam; the other two carry nothing.
constexpr UINT kAnswersWaiting = WM_APP + 1;
constexpr UINT kRestart = WM_APP + 2;
constexpr UINT kWork = WM_APP + 3;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr int kIconResource = 1;
// DWMWA_USE_IMMERSIVE_DARK_MODE, newer than mingw-w64's dwmapi.h.
constexpr DWORD kUseImmersiveDarkMode = 20;

}  // namespace

ErrorOr<void> MainWindow::register_class() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  // Until create() links the window to its object, the procedure hands everything on.
  window_class.lpfnWndProc = &MainWindow::procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.hIcon = ::LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(kIconResource));
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = ::CreateSolidBrush(kPageBackground);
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
      title_(options.title),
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
  // Set before the user data, because handle_message() uses hwnd_ as soon as messages can reach
  // the object. Those sent during CreateWindowExW went to the default procedure.
  window->hwnd_ = hwnd;
  ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
  window->fit_to_work_area();
  window->follow_system_theme();
  return window;
}

RECT MainWindow::work_area() const {
  MONITORINFO monitor{.cbSize = sizeof(MONITORINFO)};
  ::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
  return monitor.rcWork;
}

SIZE MainWindow::minimum_size(const RECT& work) const {
  // Both sides are physical pixels. A minimum of 1000 logical pixels at 150 % needs at least 1500;
  // on a work area 1366 wide it becomes 1366.
  const SIZE minimum = outer_size_for(min_width_, min_height_);
  return {std::min(minimum.cx, work.right - work.left),
          std::min(minimum.cy, work.bottom - work.top)};
}

void MainWindow::fit_to_work_area() {
  const RECT work = work_area();
  const SIZE wanted = outer_size_for(width_, height_);
  const SIZE minimum = minimum_size(work);
  // The wanted size is cut to the work area, then raised to the minimum. minimum_size() is itself
  // capped by the work area, so the second step cannot push the window past it.
  const int width = std::max(std::min(wanted.cx, work.right - work.left), minimum.cx);
  const int height = std::max(std::min(wanted.cy, work.bottom - work.top), minimum.cy);
  RECT placed{};
  ::GetWindowRect(hwnd_, &placed);
  // Moves the window left or up just enough to fit, but not past the work area's own corner. With
  // a work area from 0 to 1920, a width of 1200 and a placed left of 900, x is 720.
  const int x = std::max(work.left, std::min(placed.left, work.right - width));
  const int y = std::max(work.top, std::min(placed.top, work.bottom - height));
  ::SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The title bar is dark when the system's apps are.
void MainWindow::follow_system_theme() {
  // Preset to light, which stands when the registry value is absent.
  DWORD light = 1;
  DWORD size = sizeof light;
  ::RegGetValueW(HKEY_CURRENT_USER,
                 L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                 L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  const BOOL dark = light == 0 ? TRUE : FALSE;
  ::DwmSetWindowAttribute(hwnd_, kUseImmersiveDarkMode, &dark, sizeof dark);
}

MainWindow::~MainWindow() {
  // After close() the handle is still stored but its window is gone, hence IsWindow. The link is
  // cut before DestroyWindow so that WM_DESTROY does not reach an object being destroyed.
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
  // Not owned: the caller must keep the controller alive until detach() or close().
  controller_ = controller;
  if (auto controller2 = ComPtr<ICoreWebView2Controller>::borrowed(controller)
                             .query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
    controller2->put_DefaultBackgroundColor(
        {255, GetRValue(kPageBackground), GetGValue(kPageBackground), GetBValue(kPageBackground)});
  }
  fit_controller();
  // Keys reach the page from the start, without a click into the window first.
  focus_web_view();
}

// Each time the window becomes active or takes focus, so typing after Alt+Tab reaches the
// page and the page hears its window's focus event.
void MainWindow::focus_web_view() {
  if (controller_ != nullptr) {
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

// The function moves to the heap because the message outlives this call; the kWork case takes it
// over and frees it.
void MainWindow::post(std::function<void()> work) {
  ::PostMessageW(hwnd_, kWork, 0,
                 reinterpret_cast<LPARAM>(new std::function<void()>(std::move(work))));
}

void MainWindow::close() {
  if (hwnd_ == nullptr || !::IsWindow(hwnd_)) return;
  // Let go first: closing the web view moves the focus back to this window, whose WM_SETFOCUS
  // would otherwise hand it to the closing controller.
  controller_ = nullptr;
  if (events_.closing) events_.closing();
  ::DestroyWindow(hwnd_);
}

void MainWindow::set_title_note(const std::string& note) {
  const std::string title = note.empty() ? title_ : title_ + " (" + note + ")";
  ::SetWindowTextW(hwnd_, platform::windows_impl::widen(title).c_str());
}

// Static and given the bare handle, so another thread can wake the window without touching the
// MainWindow object.
void MainWindow::post_answers_waiting(HWND hwnd) {
  ::PostMessageW(hwnd, kAnswersWaiting, 0, 0);
}
void MainWindow::post_restart(HWND hwnd) {
  ::PostMessageW(hwnd, kRestart, 0, 0);
}

SIZE MainWindow::outer_size_for(int inner_width, int inner_height) const {
  // Scales first, then adds the frame for the same DPI: 800 logical pixels at 144 DPI are 800 *
  // 144 / 96 = 1200, and the borders and title bar come on top.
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
      const SIZE minimum = minimum_size(work_area());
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
    case WM_ACTIVATE:
      // The high word is non-zero while the window is minimised; the web view is hidden then and
      // gets no focus.
      if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0) focus_web_view();
      return 0;
    case WM_SETFOCUS:
      focus_web_view();
      return 0;
    case WM_SETTINGCHANGE:
      if (lparam != 0 && ::lstrcmpW(reinterpret_cast<LPCWSTR>(lparam), L"ImmersiveColorSet") == 0) {
        follow_system_theme();
      }
      break;
    case kWork: {
      // Takes ownership back from post(), so the function is freed when this case ends.
      std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
      (*work)();
      return 0;
    }
    case kRestart:
      // The event comes before close(), whose WM_DESTROY posts the quit message: the owner must
      // have noted the restart by the time its loop ends.
      if (events_.restart) events_.restart();
      close();
      return 0;
    case WM_CLOSE:
      close();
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
