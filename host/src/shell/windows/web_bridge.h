#pragma once

#include <memory>
#include <string>

#include "bridge/dispatcher.h"
#include "shell/answer_queue.h"
#include "shell/windows/webview2.h"

namespace hub::win {

// Injects the page's bridge object before the page's own script, takes calls from the top
// frame of the page's origin, and posts answers and progress messages back as JSON.
class WebBridge {
 public:
  WebBridge(Dispatcher& dispatcher, std::shared_ptr<WindowContext> window,
            std::shared_ptr<AnswerQueue> answers, std::string page_origin)
      : dispatcher_(dispatcher),
        window_(std::move(window)),
        answers_(std::move(answers)),
        page_origin_(std::move(page_origin)) {}

  HRESULT attach(ICoreWebView2* view);
  // On the window's thread, when the queue woke it.
  void post_waiting_answers();

 private:
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);

  Dispatcher& dispatcher_;
  std::shared_ptr<WindowContext> window_;
  std::shared_ptr<AnswerQueue> answers_;
  std::string page_origin_;
  ICoreWebView2* view_ = nullptr;
};

}  // namespace hub::win
