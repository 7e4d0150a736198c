#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bridge/dispatcher.h"
#include "shell/answer_queue.h"
#include "shell/windows/webview2.h"

namespace hub::win {

// Runs work from the window's message loop, on the window's thread.
using PostToWindow = std::function<void(std::function<void()>)>;

// Injects the page's bridge object before the page's own script, takes calls from the top
// frame of the page's origin, and posts answers and progress messages back as JSON.
class WebBridge {
 public:
  WebBridge(Dispatcher& dispatcher, std::shared_ptr<WindowContext> window,
            std::shared_ptr<AnswerQueue> answers, std::string page_origin, PostToWindow post)
      : dispatcher_(dispatcher),
        window_(std::move(window)),
        answers_(std::move(answers)),
        page_origin_(std::move(page_origin)),
        post_(std::move(post)) {}

  // Adds the bridge script; `added` runs once the web view has it, and only then may the
  // first document load.
  HRESULT inject(ICoreWebView2* view, std::function<void(HRESULT)> added);
  HRESULT listen(ICoreWebView2* view);
  // The web view is closing: nothing more is posted to it.
  void detach() { view_ = nullptr; }
  // On the window's thread, when the queue woke it.
  void post_waiting_answers();
  // `heard` runs once, at the page's next call: the page is alive again.
  void after_next_call(std::function<void()> heard) { heard_ = std::move(heard); }

 private:
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);

  Dispatcher& dispatcher_;
  std::shared_ptr<WindowContext> window_;
  std::shared_ptr<AnswerQueue> answers_;
  std::string page_origin_;
  PostToWindow post_;
  ICoreWebView2* view_ = nullptr;
  std::function<void()> heard_;
};

}  // namespace hub::win
