#pragma once

#include <functional>
#include <memory>

#include "core/error.h"
#include "shell/shell.h"
#include "shell/windows/webview2.h"

namespace hub::win {

// The page's dark background (the theme's --bg): the window and the web view show it before
// the page paints, so nothing flashes white.
inline constexpr COLORREF kPageBackground = RGB(0x07, 0x0b, 0x12);

// The Hub's one top-level window: per-monitor DPI aware, opened at the configured inner size
// in logical pixels, fitted to its monitor's work area and never smaller than the minimum. It
// keeps the web view's controller sized to the client area and focused when the window is.
class MainWindow {
 public:
  struct Events {
    std::function<void()> answers_waiting;  // AnswerQueue woke the window
    std::function<void()> restart;
    // The window is about to go: the web view closes first, whatever ended it.
    std::function<void()> closing;
  };

  static ErrorOr<std::unique_ptr<MainWindow>> create(const ShellOptions& options, Events events);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND handle() const { return hwnd_; }
  void show();
  void attach(ICoreWebView2Controller* controller);
  // The web view closed by itself (its browser process ended): nothing more goes to it.
  void detach() { controller_ = nullptr; }
  // A note after the title ("Halvane Hub (note)"), or the title alone.
  void set_title_note(const std::string& note);
  // Window's thread: runs `work` from the message loop, outside whatever handler posted it.
  void post(std::function<void()> work);
  // Ends the window as its close button does: the web view first, then the window.
  void close();
  // Any thread: wakes the window's thread to take the queued answers.
  static void post_answers_waiting(HWND hwnd);
  static void post_restart(HWND hwnd);

 private:
  MainWindow(const ShellOptions& options, Events events);
  static ErrorOr<void> register_class();
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  SIZE outer_size_for(int inner_width, int inner_height) const;
  // The minimum size, but never more than the work area: on a small screen at a high scale
  // the whole window stays on screen.
  SIZE minimum_size(const RECT& work) const;
  RECT work_area() const;
  void fit_to_work_area();
  void fit_controller();
  void focus_web_view();
  void follow_system_theme();

  HWND hwnd_ = nullptr;
  int width_, height_, min_width_, min_height_;
  std::string title_;
  Events events_;
  ICoreWebView2Controller* controller_ = nullptr;
};

}  // namespace hub::win
