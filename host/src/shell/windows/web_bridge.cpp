/*
 * Carries calls from the page to the dispatcher and answers back. inject() adds the script;
 * listen() then subscribes to messages, and on_message() filters and parses each one before
 * posting the dispatch to the window's loop. Replies collect in the shared queue until
 * post_waiting_answers() sends them.
 */
#include "shell/windows/web_bridge.h"

#include <utility>

#include "platform/windows/text.h"
#include "shell/bridge_script.h"
#include "shell/page_origin.h"
#include "shell/web_message.h"
#include "shell/windows/com.h"

namespace hub::win {

using platform::windows_impl::narrow;
using platform::windows_impl::widen;

HRESULT WebBridge::inject(ICoreWebView2* view, std::function<void(HRESULT)> added) {
  return view->AddScriptToExecuteOnDocumentCreated(
      widen(bridge_script()).c_str(),
      make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                   IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [added = std::move(added)](HRESULT result, LPCWSTR) -> HRESULT {
            added(result);
            return S_OK;
          })
          .get());
}

HRESULT WebBridge::listen(ICoreWebView2* view) {
  // A plain pointer, cleared by detach(). The handler below holds only this, so the bridge must
  // outlive the web view's message events.
  view_ = view;
  auto handler = make_handler<ICoreWebView2WebMessageReceivedEventHandler,
                              IID_ICoreWebView2WebMessageReceivedEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        return on_message(args);
      });
  EventRegistrationToken token;
  return view->add_WebMessageReceived(handler.get(), &token);
}

HRESULT WebBridge::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // ICoreWebView2's own event carries only the top frame's messages; frames have their own.
  CoString source;
  if (FAILED(args->get_Source(source.put())) ||
      !accepts_calls_from(Frame::Top, narrow(source.get()), page_origin_)) {
    return S_OK;
  }
  CoString text;
  if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;
  auto call = parse_page_call(narrow(text.get()));
  if (!call) return S_OK;
  // The exchange empties heard_ before the work is queued, so a second call arriving before it
  // runs cannot queue it again. Posted first, it also runs ahead of this call's dispatch.
  if (heard_) post_(std::exchange(heard_, nullptr));
  // A command may start a program or ask for elevation, which pumps messages: never inside
  // the web view's handler.
  post_([this, call = std::move(*call)]() mutable {
    dispatcher_.dispatch(window_, call.command, std::move(call.args),
                         std::make_unique<QueuedReply>(answers_, std::move(call.id)));
  });
  return S_OK;
}

void WebBridge::post_waiting_answers() {
  // The answers are taken even when the view is gone; after detach() they are dropped instead of
  // piling up.
  for (const auto& message : answers_->take_all()) {
    if (view_ != nullptr) view_->PostWebMessageAsJson(widen(message).c_str());
  }
}

}  // namespace hub::win
