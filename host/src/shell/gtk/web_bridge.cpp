#include "shell/gtk/web_bridge.h"

#include <string>

#include "core/strings.h"

namespace hub::gtk {
namespace {

constexpr const char* kHandlerName = "halvaneHub";

// The page's bridge object. Call ids carry a per-document prefix so an answer that arrives
// after a reload cannot resolve a call of the new document.
constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__HALVANE_HUB__) return;
  const handler = window.webkit.messageHandlers.halvaneHub;
  const documentId = Math.random().toString(36).slice(2);
  const pending = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;
  const bridge = {
    invoke(name, args) {
      return new Promise((resolve, reject) => {
        const id = documentId + ':' + nextCall++;
        pending.set(id, { resolve, reject });
        handler.postMessage(JSON.stringify({ id, cmd: String(name), args: args ?? {} }));
      });
    },
    registerChannel(sink) {
      const id = nextChannel++;
      channels.set(id, sink);
      return id;
    },
    unregisterChannel(id) {
      channels.delete(id);
    },
    _reply(id, ok, payload) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(payload);
      else call.reject(payload);
    },
    _channel(id, kind, index, payload) {
      const sink = channels.get(id);
      if (sink) sink(kind, index, payload);
    },
  };
  Object.defineProperty(window, '__HALVANE_HUB__', { value: Object.freeze(bridge) });
})();)JS";

// Script text must reach the main loop: WebKit may only be called there.
struct Evaluation {
  GWeakRef view;
  std::string script;
};

void evaluate_on_main_loop(WebKitWebView* view, std::string script) {
  auto* evaluation = new Evaluation{};
  g_weak_ref_init(&evaluation->view, view);
  evaluation->script = std::move(script);
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* evaluation = static_cast<Evaluation*>(data);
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

std::string js_literal(const Json& value) {
  // JSON is a JavaScript expression; ensure_ascii keeps U+2028 and friends harmless.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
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
  window_->channels = std::make_shared<ViewChannelSink>(view_);
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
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
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  static_cast<WebBridge*>(self)->handle(text);
  g_free(text);
}

void WebBridge::handle(const char* text) {
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  if (id == message.end() || !id->is_string() || cmd == message.end() || !cmd->is_string()) return;
  Json args = message.contains("args") ? message["args"] : Json::object();
  auto reply = std::make_unique<ViewReply>(view_, id->get<std::string>());
  dispatcher_.dispatch(window_, cmd->get<std::string>(), std::move(args), std::move(reply));
}

}  // namespace hub::gtk
