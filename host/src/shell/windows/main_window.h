#pragma once

#include <functional>
#include <memory>

#include "core/error.h"
#include "shell/shell.h"
#include "shell/windows/webview2.h"

namespace hub::win {

// The Hub's one top-level window: per-monitor DPI aware, opened at the configured inner size
// in logical pixels wherever the system places it, never smaller than the minimum. It keeps
// the web view's controller sized to the client area.
class MainWindow {
 public:
  struct Events {
    std::function<void()> answers_waiting;  // AnswerQueue woke the window
    std::function<void()> restart;
  };

  static ErrorOr<std::unique_ptr<MainWindow>> create(const ShellOptions& options, Events events);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND handle() const { return hwnd_; }
  void show();
  void attach(ICoreWebView2Controller* controller);
  // Any thread: wakes the window's thread to take the queued answers.
  static void post_answers_waiting(HWND hwnd);
  static void post_restart(HWND hwnd);

 private:
  MainWindow(const ShellOptions& options, Events events);
  static ErrorOr<void> register_class();
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  SIZE outer_size_for(int inner_width, int inner_height) const;
  void fit_controller();

  HWND hwnd_ = nullptr;
  int width_, height_, min_width_, min_height_;
  Events events_;
  ICoreWebView2Controller* controller_ = nullptr;
};

}  // namespace hub::win
