#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "bridge/dispatcher.h"

namespace hub::gtk {

// Connects one web view to the dispatcher: injects the page's bridge object, receives calls
// and carries answers and progress messages back on the main loop.
class WebBridge {
 public:
  WebBridge(WebKitWebView* view, WebKitUserContentManager* content, Dispatcher& dispatcher,
            std::shared_ptr<WindowContext> window);
  ~WebBridge();
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  void handle(const char* text);

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  Dispatcher& dispatcher_;
  std::shared_ptr<WindowContext> window_;
  gulong handler_ = 0;
};

}  // namespace hub::gtk
