/*
 * Answers WebKit's automation signals: a starting session is given the application's name and
 * version, and its request for a web view is answered with the one that already exists. One heap
 * record carries all three through both signals.
 */
#include "shell/gtk/automation.h"

#include <charconv>

namespace hub::gtk {
namespace {

struct Automation {
  WebKitWebView* view;
  std::string name;
  std::string version;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Automation*>(data)->view;
}

void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* automation = static_cast<Automation*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation->name.c_str());
  // Parts that cannot be read stay 0: "1.4-beta" gives 1, 4, 0, because parsing stops at the "-".
  unsigned parts[3] = {0, 0, 0};
  std::string_view text = automation->version;
  for (unsigned& part : parts) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), part);
    if (error != std::errc{}) break;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  }
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session only borrows the record; it belongs to the "automation-started" handler.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), automation);
}

}  // namespace

void allow_automation(WebKitWebContext* context, WebKitWebView* view, std::string name,
                      std::string version) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  auto* automation = new Automation{view, std::move(name), std::move(version)};
  // The closure's destroy callback frees the record once the handler is disconnected or the
  // context is finalized.
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(on_started), automation,
      [](gpointer data, GClosure*) { delete static_cast<Automation*>(data); }, GConnectFlags{});
}

}  // namespace hub::gtk
