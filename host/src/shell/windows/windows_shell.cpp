#include <optional>
#include <string>

#include "platform/windows/text.h"
#include "shell/answer_queue.h"
#include "shell/page_origin.h"
#include "shell/renderer_ends.h"
#include "shell/shell.h"
#include "shell/windows/com.h"
#include "shell/windows/loader.h"
#include "shell/windows/main_window.h"
#include "shell/windows/navigation.h"
#include "shell/windows/page_requests.h"
#include "shell/windows/web_bridge.h"

namespace hub {
namespace {

using platform::windows_impl::widen;

class LoopControl final : public AppControl {
 public:
  explicit LoopControl(HWND hwnd) : hwnd_(hwnd) {}
  // restart_hub runs on the window's thread inside a message; the loop ends after it.
  void request_restart() override { win::MainWindow::post_restart(hwnd_); }
  bool restart = false;

 private:
  HWND hwnd_;
};

// What the asynchronous start of the web view leaves behind for the loop's end.
struct WebView {
  win::ComPtr<ICoreWebView2Environment> environment;
  win::ComPtr<ICoreWebView2Controller> controller;
  win::ComPtr<ICoreWebView2> view;
  RendererEnds renderer_ends;
  std::optional<std::string> failure;
};

std::string hresult_text(const char* what, HRESULT result) {
  return std::string(what) + ": " + Error::from_os(static_cast<int>(result)).message();
}

void configure(ICoreWebView2* view, const ShellOptions& options) {
  win::ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view->get_Settings(settings.put()))) return;
  const BOOL tools = options.browser_tools == BrowserTools::On ? TRUE : FALSE;
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreDevToolsEnabled(tools);
  settings->put_AreDefaultContextMenusEnabled(tools);
  settings->put_IsZoomControlEnabled(tools);
  if (auto accelerators = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
    accelerators->put_AreBrowserAcceleratorKeysEnabled(tools);
  }
}

// The first unexpected end of the page's process reloads the page; a second one soon after
// stops the Hub, as on Linux.
HRESULT watch_renderer(ICoreWebView2* view, WebView& state, WindowContext& window, HWND hwnd) {
  EventRegistrationToken token;
  return view->add_ProcessFailed(
      win::make_handler<ICoreWebView2ProcessFailedEventHandler,
                        IID_ICoreWebView2ProcessFailedEventHandler>(
          [&state, &window, hwnd](ICoreWebView2* sender,
                                  ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            const bool page_lost = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
            if (page_lost && state.renderer_ends.on_unexpected_end(RendererEnds::Clock::now()) ==
                                 RendererEnds::Action::Reload) {
              window.handles.clear();
              sender->Reload();
              return S_OK;
            }
            if (page_lost || kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
              state.failure = page_lost
                                  ? "the web view's rendering process ended unexpectedly twice "
                                    "within 30 s"
                                  : "the web view's browser process ended unexpectedly";
              ::DestroyWindow(hwnd);
            }
            return S_OK;
          })
          .get(),
      &token);
}

}  // namespace

ErrorOr<ShellExit> run_shell(const ShellOptions& options, Dispatcher& dispatcher,
                             const std::shared_ptr<WindowContext>& window_context,
                             std::shared_ptr<AppControl>& control) {
  // The manifest says the same; this covers a copy started without it.
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  auto loader = TRY(win::load_webview2());
  if (auto runtime = win::installed_runtime(loader); !runtime) {
    win::tell_user_runtime_missing();
    return std::unexpected(runtime.error());
  }
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    return fail("the window's thread cannot use COM");
  }

  std::unique_ptr<win::WebBridge> bridge;
  std::shared_ptr<LoopControl> loop;
  auto window = TRY(win::MainWindow::create(options, {.answers_waiting =
                                                          [&bridge] {
                                                            if (bridge)
                                                              bridge->post_waiting_answers();
                                                          },
                                                      .restart =
                                                          [&loop] {
                                                            if (loop) loop->restart = true;
                                                          }}));
  const HWND hwnd = window->handle();
  loop = std::make_shared<LoopControl>(hwnd);
  control = loop;

  auto answers =
      std::make_shared<AnswerQueue>([hwnd] { win::MainWindow::post_answers_waiting(hwnd); });
  window_context->channels = std::make_shared<QueuedChannelSink>(answers);
  const bool development = options.dev_server_url.has_value();
  const std::string start_url =
      development ? *options.dev_server_url : std::string(kLocalPageOrigin) + "/index.html";
  const std::string page_origin = origin_of_url(start_url).value_or(std::string(kLocalPageOrigin));
  bridge = std::make_unique<win::WebBridge>(dispatcher, window_context, answers, page_origin);

  WebView state;
  auto stop = [&state, hwnd](std::string failure) {
    state.failure = std::move(failure);
    ::DestroyWindow(hwnd);
  };
  auto on_controller = [&](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
    if (FAILED(result) || controller == nullptr) {
      stop(hresult_text("the web view cannot be created", result));
      return S_OK;
    }
    state.controller = win::ComPtr<ICoreWebView2Controller>::borrowed(controller);
    controller->get_CoreWebView2(state.view.put());
    ICoreWebView2* view = state.view.get();
    configure(view, options);
    HRESULT setup = bridge->attach(view);
    if (SUCCEEDED(setup)) setup = win::guard_navigation(view, page_origin);
    if (SUCCEEDED(setup) && !development) {
      setup = win::serve_page_files(view, state.environment.get(), page_origin);
    }
    if (SUCCEEDED(setup)) setup = watch_renderer(view, state, *window_context, hwnd);
    if (FAILED(setup)) {
      stop(hresult_text("the web view cannot be set up", setup));
      return S_OK;
    }
    window->attach(controller);
    view->Navigate(widen(start_url).c_str());
    return S_OK;
  };
  auto on_environment = [&](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
    if (FAILED(result) || environment == nullptr) {
      stop(hresult_text("the web view's environment cannot be created", result));
      return S_OK;
    }
    state.environment = win::ComPtr<ICoreWebView2Environment>::borrowed(environment);
    HRESULT created = environment->CreateCoreWebView2Controller(
        hwnd, win::make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                  on_controller)
                  .get());
    if (FAILED(created)) stop(hresult_text("the web view cannot be created", created));
    return S_OK;
  };

  // The profile keeps the page's local storage (the session) across restarts and updates.
  const auto profile = (options.profile_dir / L"WebView2").wstring();
  HRESULT started = loader.create_environment(
      nullptr, profile.c_str(), nullptr,
      win::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          on_environment)
          .get());
  if (FAILED(started)) {
    answers->close();
    return fail(hresult_text("the web view cannot be started", started));
  }
  window->show();

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }

  answers->close();
  window_context->handles.clear();
  if (state.controller) state.controller->Close();
  bridge.reset();
  if (state.failure) return fail(*state.failure);
  return loop->restart ? ShellExit::Restart : ShellExit::Closed;
}

}  // namespace hub
