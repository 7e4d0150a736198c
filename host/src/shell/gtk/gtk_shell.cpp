#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/app_info.h"
#include "core/startup_trace.h"
#include "core/test_switches.h"
#include "shell/gtk/automation.h"
#include "shell/gtk/log_filter.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/page_scheme.h"
#include "shell/gtk/web_bridge.h"
#include "shell/renderer_ends.h"
#include "shell/shell.h"

namespace hub {
namespace {

class LoopControl final : public AppControl {
 public:
  void request_restart() override {
    restart = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }
  bool restart = false;
  // Set when the loop ended because the page could not be kept alive.
  std::optional<std::string> failure;
};

struct RendererWatch {
  RendererEnds ends;
  LoopControl* loop;
  WindowContext* window;
  std::string start_url;
};

void watch_renderer(WebKitWebView* view, RendererWatch* watch) {
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(
          +[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, RendererWatch* watch) {
            if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
            if (watch->ends.on_unexpected_end(RendererEnds::Clock::now()) ==
                RendererEnds::Action::Reload) {
              // The new page knows none of the old page's handles. A load, not a reload: the
              // process may have ended before the first page was committed.
              watch->window->handles.clear();
              const gchar* shown = webkit_web_view_get_uri(view);
              webkit_web_view_load_uri(view, shown != nullptr ? shown : watch->start_url.c_str());
              return;
            }
            watch->loop->failure =
                reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                    ? "the web view's rendering process ran out of memory twice within 30 s"
                    : "the web view's rendering process ended unexpectedly twice within 30 s";
            if (gtk_main_level() > 0) gtk_main_quit();
          }),
      watch);
}

std::string origin_of(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto path = url.find('/', scheme + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

WebKitWebContext* make_context(const ShellOptions& options) {
  auto data = (options.profile_dir / "data").string();
  auto cache = (options.profile_dir / "cache").string();
  g_mkdir_with_parents(data.c_str(), 0700);
  g_mkdir_with_parents(cache.c_str(), 0700);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The web process sees only what it needs (bubblewrap), as a browser's would.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // Not the document viewer model: it turns the memory cache off, and with it the page's font
  // preloads, which the stylesheet then loads a second time. No measurable memory cost here.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return context;
}

GtkWidget* make_window(const ShellOptions& options) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  GdkGeometry hints{};
  hints.min_width = options.min_width;
  hints.min_height = options.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  return window;
}

// For the start-up benchmark: the load's steps as host marks, and the page-side script whose
// console lines (its own marks) are printed too.
void trace_start_up(WebKitWebView* view, WebKitUserContentManager* content) {
  if (!startup_trace::enabled()) return;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event) {
                     if (event == WEBKIT_LOAD_COMMITTED) startup_trace::mark("load-committed");
                     if (event == WEBKIT_LOAD_FINISHED) startup_trace::mark("load-finished");
                   }),
                   nullptr);
  std::ifstream file(*test_switches::startup_trace(), std::ios::binary);
  std::stringstream source;
  source << file.rdbuf();
  WebKitUserScript* script =
      webkit_user_script_new(source.str().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view),
                                                              TRUE);
}

}  // namespace

ErrorOr<ShellExit> run_shell(const ShellOptions& options, Dispatcher& dispatcher,
                             const std::shared_ptr<WindowContext>& window_context,
                             std::shared_ptr<AppControl>& control) {
  // Nothing in the window draws with OpenGL (the page paints on the CPU), yet GDK would load
  // the GL driver at start to choose visuals: about a tenth of a second before the first paint.
  g_setenv("GDK_GL", "disable", FALSE);
  // The web process inherits it: without the JIT the page's process takes about 8 MiB less,
  // first paint is unchanged, and a 400-product list re-render stays within a frame
  // (bench/script-speed.mjs). The page runs no long computation of its own.
  g_setenv("JSC_useJIT", "0", FALSE);
  gtk::drop_expected_warnings();
  if (!gtk_init_check(nullptr, nullptr)) return fail("no display to open the window on");
  startup_trace::mark("gtk-init");
  auto loop = std::make_shared<LoopControl>();
  control = loop;

  WebKitWebContext* context = make_context(options);
  startup_trace::mark("web-context");
  const bool development = options.dev_server_url.has_value();
  if (!development) gtk::register_page_scheme(context);
  gtk::handle_downloads(context);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitWebView* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  startup_trace::mark("web-view");
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, development);
  // One small page: painting on the CPU keeps the glass effects and roughly halves the web
  // process's memory, which a GL compositor would spend on buffers (measured: 215 → 105 MiB).
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Scripted windows must reach the navigation guard, which sends them to the browser.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

  std::string start_url =
      development ? *options.dev_server_url : std::string(gtk::kPageOrigin) + "/index.html";
  gtk::guard_navigation(view, origin_of(start_url));
  auto bridge = std::make_unique<gtk::WebBridge>(view, content, dispatcher, window_context);

  if (options.automation) {
    gtk::allow_automation(context, view, std::string(app::kProductName),
                          std::string(app::kVersion));
  }
  RendererWatch renderer{
      .ends = {}, .loop = loop.get(), .window = window_context.get(), .start_url = start_url};
  watch_renderer(view, &renderer);
  trace_start_up(view, content);
  // The web process starts with the load: the window is built while it does.
  webkit_web_view_load_uri(view, start_url.c_str());
  startup_trace::mark("load-started");

  GtkWidget* window = make_window(options);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   nullptr);
  // A script's window.close() (and the WebDriver's quit) ends the Hub like the close button.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  startup_trace::mark("window-shown");
  gtk_main();

  bridge.reset();
  window_context->handles.clear();
  if (GTK_IS_WIDGET(window)) gtk_widget_destroy(window);
  g_object_unref(context);
  if (loop->failure) return fail(*loop->failure);
  return loop->restart ? ShellExit::Restart : ShellExit::Closed;
}

}  // namespace hub
