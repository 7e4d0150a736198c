/*
 * Decides where the web view may navigate and where its downloads land. Each navigation decision
 * is compared with one allowed origin, and requests for new windows are handed to
 * open_external_url instead of getting a view. Downloads take a separate path through the context:
 * each one that starts gets a handler that picks its file.
 */
#include "shell/gtk/navigation.h"

#include <filesystem>

#include "commands/app_commands.h"
#include "core/strings.h"
#include "platform/platform.h"
#include "shell/download_path.h"

namespace hub::gtk {
namespace {

struct Guard {
  std::string origin;
};

bool same_origin(const std::string& uri, const std::string& origin) {
  return uri == origin || uri.starts_with(origin + "/");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto* guard = static_cast<const Guard*>(data);
  // Must come before the cast below, as a response decision is not a navigation decision. FALSE
  // leaves it to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    (void)open_external_url(uri);
    // Ignoring the decision stops WebKit from opening the window, and TRUE reports it as handled.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // blob: addresses of our own origin carry the support log download.
  if (same_origin(uri, guard->origin) || uri.starts_with("blob:" + guard->origin + "/") ||
      uri == "about:blank") {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open reaches here when no policy decision stopped it: never open a second view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (const char* uri = webkit_uri_request_get_uri(request)) (void)open_external_url(uri);
  return nullptr;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto folder = platform::downloads_dir();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // A missing suggestion becomes an empty one, for which download_destination falls back to
  // "download".
  std::string path = download_destination(folder, suggested ? suggested : "").string();
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // The conversion fails for a path that is not absolute, for example; without a destination the
  // download is cancelled.
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The free name was found by an earlier check. If a file takes it in the meantime, the download
  // fails rather than replacing that file.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

void guard_navigation(WebKitWebView* view, std::string allowed_origin) {
  auto* guard = new Guard{std::move(allowed_origin)};
  // The handler owns the guard and frees it when it is disconnected or the view goes away.
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy), guard,
      [](gpointer data, GClosure*) { delete static_cast<Guard*>(data); }, GConnectFlags{});
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

void handle_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace hub::gtk
