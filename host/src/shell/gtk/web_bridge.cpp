/*
 * Carries calls from the page to the dispatcher, and answers and channel messages back as script.
 * A string posted to the message handler is parsed and dispatched with a reply object that
 * remembers the call's id. Replies and the channel sink may be used from other threads, so both
 * build a line of script and hand it to the main loop. They hold the view weakly and drop their
 * output once it is gone.
 */
#include "shell/gtk/web_bridge.h"

#include <string>

#include "core/strings.h"
#include "shell/bridge_script.h"
#include "shell/web_message.h"

namespace hub::gtk {
namespace {

constexpr const char* kHandlerName = "halvaneHub";

// Script text must reach the main loop: WebKit may only be called there.
struct Evaluation {
  // A GWeakRef is registered by its address, so the record is allocated once and never moved or
  // copied.
  GWeakRef view;
  std::string script;
};

// The caller must hold a reference to the view during this call; after it, only the weak one
// remains.
void evaluate_on_main_loop(WebKitWebView* view, std::string script) {
  auto* evaluation = new Evaluation{};
  g_weak_ref_init(&evaluation->view, view);
  evaluation->script = std::move(script);
  // Runs the callback at once on the thread that owns the default main context; from other threads
  // it is queued there.
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* evaluation = static_cast<Evaluation*>(data);
        // The view may have gone while the script was queued. The script is then skipped, but the
        // record is still freed.
        if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&evaluation->view))) {
          webkit_web_view_evaluate_javascript(view, evaluation->script.data(),
                                              static_cast<gssize>(evaluation->script.size()),
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
          g_object_unref(view);
        }
        g_weak_ref_clear(&evaluation->view);
        delete evaluation;
        return G_SOURCE_REMOVE;
      },
      evaluation);
}

// JSON is a JavaScript expression; ensure_ascii keeps U+2028 and friends harmless.
std::string js_literal(const Json& value) {
  return script_safe_json(value);
}

// Holds the view weakly: the last reference to a web view must never drop on a worker.
class ViewReply final : public Reply {
 public:
  ViewReply(WebKitWebView* view, std::string id) : id_(std::move(id)) {
    g_weak_ref_init(&view_, view);
  }
  ~ViewReply() override { g_weak_ref_clear(&view_); }
  void resolve(Json result) override { send(true, result); }
  void reject(std::string error) override { send(false, Json(std::move(error))); }

 private:
  void send(bool ok, const Json& payload) {
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
    if (view == nullptr) return;
    // The id came from the page, so it is written as a literal and cannot end the string early.
    // Resolving call "7" with 5 gives: window.__HALVANE_HUB__._reply("7", true, 5);
    evaluate_on_main_loop(
        view, concat("window.__HALVANE_HUB__._reply(", js_literal(Json(id_)), ", ",
                     std::string_view(ok ? "true" : "false"), ", ", js_literal(payload), ");"));
    g_object_unref(view);
  }
  GWeakRef view_;
  std::string id_;
};

class ViewChannelSink final : public ChannelSink {
 public:
  explicit ViewChannelSink(WebKitWebView* view) { g_weak_ref_init(&view_, view); }
  ~ViewChannelSink() override { g_weak_ref_clear(&view_); }
  void channel_message(std::uint64_t channel, std::uint64_t index, Json message) override {
    // Message {"a":1} at index 0 of channel 3 becomes _channel(3, 'message', 0, {"a":1}) on the
    // bridge object.
    post(concat("window.__HALVANE_HUB__._channel(", channel, ", 'message', ", index, ", ",
                js_literal(message), ");"));
  }
  void channel_end(std::uint64_t channel, std::uint64_t index) override {
    post(concat("window.__HALVANE_HUB__._channel(", channel, ", 'end', ", index, ");"));
  }

 private:
  void post(std::string script) {
    if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_))) {
      evaluate_on_main_loop(view, std::move(script));
      g_object_unref(view);
    }
  }
  GWeakRef view_;
};

}  // namespace

WebBridge::WebBridge(WebKitWebView* view, WebKitUserContentManager* content, Dispatcher& dispatcher,
                     std::shared_ptr<WindowContext> window)
    : view_(view), content_(content), dispatcher_(dispatcher), window_(std::move(window)) {
  // The window context shares the sink and may keep it longer than this bridge lives, which the
  // sink's weak reference to the view allows for.
  window_->channels = std::make_shared<ViewChannelSink>(view_);
  WebKitUserScript* script = webkit_user_script_new(
      std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive without a receiver. The
  // signal detail must match kHandlerName.
  handler_ = g_signal_connect(content_, "script-message-received::halvaneHub",
                              G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, kHandlerName);
}

WebBridge::~WebBridge() {
  // Disconnect first so no call arrives while the bridge is going away.
  g_signal_handler_disconnect(content_, handler_);
  webkit_user_content_manager_unregister_script_message_handler(content_, kHandlerName);
}

void WebBridge::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                           gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Calls are posted as text; other JavaScript values are dropped without an answer.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  static_cast<WebBridge*>(self)->handle(text);
  g_free(text);
}

void WebBridge::handle(const char* text) {
  auto call = parse_page_call(text);
  // Without a parsed call there is no id to send a rejection to.
  if (!call) return;
  auto reply = std::make_unique<ViewReply>(view_, std::move(call->id));
  dispatcher_.dispatch(window_, call->command, std::move(call->args), std::move(reply));
}

}  // namespace hub::gtk
