/*
 * Runs the Hub's window with a WebView2 page in it and reports, once the message loop has ended,
 * whether to close, restart or fail. run_shell starts a chain of callbacks on the window's thread:
 * environment, controller, bridge script, then the handlers and the first document. The callbacks
 * share one WebView record in run_shell's frame; a step that fails leaves its text there and posts
 * a close. Closing sets a flag that stops callbacks arriving late, and the stored failure is read
 * after the loop.
 */
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/windows/text.h"
#include "shell/answer_queue.h"
#include "shell/page_origin.h"
#include "shell/renderer_ends.h"
#include "shell/shell.h"
#include "shell/windows/com.h"
#include "shell/windows/context_menu.h"
#include "shell/windows/loader.h"
#include "shell/windows/main_window.h"
#include "shell/windows/navigation.h"
#include "shell/windows/page_requests.h"
#include "shell/windows/web_bridge.h"

namespace hub {
namespace {

using platform::windows_impl::narrow;
using platform::windows_impl::widen;

// The profile folder stays the browser process's until it has exited.
constexpr ULONGLONG kBrowserExitWaitMs = 5000;

// Handed to the caller through `control`, so it keeps only the window's handle and no reference
// into run_shell's frame.
class LoopControl final : public AppControl {
 public:
  explicit LoopControl(HWND hwnd) : hwnd_(hwnd) {}
  // restart_hub runs on the window's thread inside a message; the loop ends after it.
  void request_restart() override { win::MainWindow::post_restart(hwnd_); }
  // Set by the window's restart handler, not by request_restart, and read after the loop.
  bool restart = false;

 private:
  HWND hwnd_;
};

// Whether the web view could be made at all: if not, the user is told, as for a missing runtime.
enum class Failure { WhileRunning, Creation };

// What the asynchronous start of the web view leaves behind for the loop's end.
struct WebView {
  win::ComPtr<ICoreWebView2Environment> environment;
  win::ComPtr<ICoreWebView2Controller> controller;
  win::ComPtr<ICoreWebView2> view;
  RendererEnds renderer_ends;
  // Empty for an ordinary end. When set it wins over a restart, because run_shell tests it first.
  std::optional<std::string> failure;
  Failure failure_kind = Failure::WhileRunning;
  // Set first when the window closes, so that a callback arriving afterwards does not continue the
  // setup.
  bool closed = false;
  // True only if the exit event was registered; without it a wait could only run out its time.
  bool watching_browser_exit = false;
  bool browser_exited = false;
};

// The system's text for the code, and the code itself, which is what a support page names.
std::string hresult_text(const char* what, HRESULT result) {
  // A Win32 error wrapped in an HRESULT is looked up by its low 16 bits: 0x80070005 becomes 5,
  // access denied. Other codes are looked up whole.
  const DWORD code = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result)
                                                                : static_cast<DWORD>(result);
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in `text`, hence the cast. On failure
  // the length is 0 and `text` stays null, which LocalFree accepts.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message = length > 0 ? narrow(std::wstring_view(text, length)) : "";
  ::LocalFree(text);
  // System texts usually end in a full stop and a line break, which would split the sentence
  // before the code. The cast is needed because isspace is undefined for negative char values.
  while (!message.empty() &&
         (std::isspace(static_cast<unsigned char>(message.back())) || message.back() == '.')) {
    message.pop_back();
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(result));
  // Gives, for example, "the web view cannot be created: Access is denied (0x80070005)"; without a
  // system text only the code follows the colon.
  return std::string(what) + ": " + (message.empty() ? "" : message + " ") + "(" + hex + ")";
}

// Runs before the bridge script is injected. The settings from later interfaces are applied only
// where the runtime offers them, so an older runtime still starts.
void configure(ICoreWebView2* view, const ShellOptions& options) {
  win::ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view->get_Settings(settings.put()))) return;
  const BOOL tools = options.browser_tools == BrowserTools::On ? TRUE : FALSE;
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  // The page's calls reach WebBridge as web messages, so the bridge is deaf without this.
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreDevToolsEnabled(tools);
  // The menu stays: without tools it keeps only the edit items of text fields.
  settings->put_AreDefaultContextMenusEnabled(TRUE);
  settings->put_IsZoomControlEnabled(tools);
  // Covers browser keys such as F5 and Ctrl+P; editing keys such as Ctrl+C work either way.
  if (auto accelerators = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
    accelerators->put_AreBrowserAcceleratorKeysEnabled(tools);
  }
  // A touchpad pinch or swipe would zoom the page or leave it.
  if (auto pinch = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
    pinch->put_IsPinchZoomEnabled(FALSE);
  }
  if (auto swipe = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) {
    swipe->put_IsSwipeNavigationEnabled(FALSE);
  }
}

// The first unexpected end of the page's process loads the page again where it was, as on
// Linux; a second one soon after stops the Hub.
HRESULT watch_renderer(ICoreWebView2* view, WebView& state, WindowContext& window, HWND hwnd,
                       const std::string& start_url, const std::string& page_origin) {
  EventRegistrationToken token;
  // The handler refers to `state` and `window`, which must outlive the view, but copies both
  // strings. The token is dropped because the handler stays for the view's whole life.
  return view->add_ProcessFailed(
      win::make_handler<ICoreWebView2ProcessFailedEventHandler,
                        IID_ICoreWebView2ProcessFailedEventHandler>(
          [&state, &window, hwnd, start_url, page_origin](
              ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            const bool page_lost = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
            // Only a lost page reaches on_unexpected_end, so the failure of a GPU or utility
            // process does not use up the one reload.
            if (page_lost && state.renderer_ends.on_unexpected_end(RendererEnds::Clock::now()) ==
                                 RendererEnds::Action::Reload) {
              // The lost page's script held the numbers of these handles. The new document starts
              // afresh, so without this their resources would stay open until the window closes.
              window.handles.clear();
              win::CoString shown;
              std::string address =
                  SUCCEEDED(sender->get_Source(shown.put())) ? narrow(shown.get()) : "";
              // The page returns to the address it showed, unless that address does not belong in
              // this window.
              if (!navigation_stays_in_window(address, page_origin)) address = start_url;
              sender->Navigate(widen(address).c_str());
              return S_OK;
            }
            if (page_lost || kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
              // failure_kind keeps its default here, so run_shell returns this text without
              // telling the user that creation failed.
              state.failure = page_lost
                                  ? "the web view's rendering process ended unexpectedly twice "
                                    "within 30 s"
                                  : "the web view's browser process ended unexpectedly";
              ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
            }
            return S_OK;
          })
          .get(),
      &token);
}

// Lets a restart know when the browser process is gone. run_shell ignores the result, since the
// window works without this event and a restart then simply does not wait.
HRESULT watch_browser_exit(ICoreWebView2Environment* environment, WebView& state) {
  auto environment5 = win::ComPtr<ICoreWebView2Environment>::borrowed(environment)
                          .query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
  if (!environment5) return S_OK;  // an older runtime: the restart cannot wait for it
  EventRegistrationToken token;
  HRESULT result = environment5->add_BrowserProcessExited(
      win::make_handler<ICoreWebView2BrowserProcessExitedEventHandler,
                        IID_ICoreWebView2BrowserProcessExitedEventHandler>(
          [&state](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
            // WebView2 calls back on the window's thread, the one that reads this flag, so a plain
            // bool is enough.
            state.browser_exited = true;
            return S_OK;
          })
          .get(),
      &token);
  state.watching_browser_exit = SUCCEEDED(result);
  return result;
}

// A restarted Hub opens the same profile folder, which is free once the browser process of
// this one has exited.
void wait_for_browser_exit(const WebView& state) {
  if (!state.controller || !state.watching_browser_exit) return;
  const ULONGLONG deadline = ::GetTickCount64() + kBrowserExitWaitMs;
  MSG message;
  // The exit event is delivered through this thread's messages, so the wait has to keep
  // dispatching them; a plain sleep would never see the flag change.
  while (!state.browser_exited) {
    const ULONGLONG now = ::GetTickCount64();
    // Tested before the subtraction below, which would wrap around past the deadline. After 1200
    // ms, the next wait lasts 3800 ms at most.
    if (now >= deadline) return;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    // Empties the queue, because the wait above does not wake for messages that an earlier call
    // has already looked at and left.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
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
  // WebView2 needs a single-threaded apartment with a message loop. A thread already in one gets
  // S_FALSE, which passes as success.
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    return fail("the window's thread cannot use COM");
  }

  // These four are declared before `window`, whose handlers refer to them: locals are destroyed in
  // reverse order, so the window goes first. The pointers are still null while it is created,
  // hence the tests in the handlers.
  WebView state;
  std::unique_ptr<win::WebBridge> bridge;
  std::shared_ptr<LoopControl> loop;
  std::shared_ptr<AnswerQueue> answers;
  auto window = TRY(win::MainWindow::create(options, {.answers_waiting =
                                                          [&bridge] {
                                                            if (bridge)
                                                              bridge->post_waiting_answers();
                                                          },
                                                      .restart =
                                                          [&loop] {
                                                            if (loop) loop->restart = true;
                                                          },
                                                      .closing =
                                                          [&] {
                                                            // The order matters: late callbacks are stopped
                                                            // first, then the answers and the bridge, and the
                                                            // controller closes last, so nothing is posted to a
                                                            // view that is going away.
                                                            state.closed = true;
                                                            if (answers) answers->close();
                                                            window_context->handles.clear();
                                                            if (bridge) bridge->detach();
                                                            if (state.controller)
                                                              state.controller->Close();
                                                          }}));
  const HWND hwnd = window->handle();
  loop = std::make_shared<LoopControl>(hwnd);
  control = loop;
  const win::PostToWindow post = [&window](std::function<void()> work) {
    window->post(std::move(work));
  };

  // The window context also holds this queue through its channel sink, so the queue can outlive
  // this frame. Its wake-up therefore captures just the handle, and only posts a message; the
  // bridge sends the answers on the window's thread.
  answers = std::make_shared<AnswerQueue>([hwnd] { win::MainWindow::post_answers_waiting(hwnd); });
  window_context->channels = std::make_shared<QueuedChannelSink>(answers);
  const bool development = options.dev_server_url.has_value();
  const std::string start_url =
      development ? *options.dev_server_url : std::string(kLocalPageOrigin) + "/index.html";
  // The bridge, the navigation guard, the page files and the reload all measure addresses against
  // this one origin.
  const std::string page_origin = origin_of_url(start_url).value_or(std::string(kLocalPageOrigin));
  bridge = std::make_unique<win::WebBridge>(dispatcher, window_context, answers, page_origin, post);

  // Every end goes through the window's close: the web view first, then the window.
  auto stop = [&state, hwnd](std::string failure, Failure kind) {
    // Stored before the close is posted. Posting lets the failing callback return before the
    // window starts to close.
    state.failure = std::move(failure);
    state.failure_kind = kind;
    ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  };
  // Once the bridge script is in: handlers, then the first document.
  auto on_bridge_added = [&](HRESULT added) {
    if (state.closed) return;
    ICoreWebView2* view = state.view.get();
    // Holds the first failure: each step runs only if those before it succeeded, so no document
    // loads with a handler missing.
    HRESULT setup = added;
    if (SUCCEEDED(setup)) setup = bridge->listen(view);
    if (SUCCEEDED(setup)) setup = win::guard_navigation(view, page_origin, post);
    // A development page comes from its own server; otherwise the page's files are served from
    // here.
    if (SUCCEEDED(setup) && !development) {
      setup = win::serve_page_files(view, state.environment.get(), page_origin);
    }
    if (SUCCEEDED(setup))
      setup = watch_renderer(view, state, *window_context, hwnd, start_url, page_origin);
    if (SUCCEEDED(setup) && options.browser_tools == BrowserTools::Off) {
      setup = win::keep_edit_items_only(view);
    }
    if (FAILED(setup)) {
      stop(hresult_text("the web view cannot be set up", setup), Failure::WhileRunning);
      return;
    }
    window->attach(state.controller.get());
    view->Navigate(widen(start_url).c_str());
  };
  auto on_controller = [&](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
    if (FAILED(result) || controller == nullptr) {
      stop(hresult_text("the web view cannot be created", result), Failure::Creation);
      return S_OK;
    }
    state.controller = win::ComPtr<ICoreWebView2Controller>::borrowed(controller);
    // The window may close while the controller is being made. The closing handler then had no
    // controller to close, so it is closed here.
    if (state.closed) {
      controller->Close();
      return S_OK;
    }
    controller->get_CoreWebView2(state.view.put());
    configure(state.view.get(), options);
    // The result covers only the start of the injection; its outcome arrives in on_bridge_added,
    // which continues the setup.
    HRESULT injected = bridge->inject(state.view.get(), on_bridge_added);
    if (FAILED(injected))
      stop(hresult_text("the web view cannot be set up", injected), Failure::WhileRunning);
    return S_OK;
  };
  auto on_environment = [&](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
    if (FAILED(result) || environment == nullptr) {
      stop(hresult_text("the web view's environment cannot be created", result), Failure::Creation);
      return S_OK;
    }
    state.environment = win::ComPtr<ICoreWebView2Environment>::borrowed(environment);
    watch_browser_exit(environment, state);
    // Failure can show up twice: at once in this result, or later in on_controller.
    HRESULT created = environment->CreateCoreWebView2Controller(
        hwnd, win::make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                  on_controller)
                  .get());
    if (FAILED(created))
      stop(hresult_text("the web view cannot be created", created), Failure::Creation);
    return S_OK;
  };

  // The profile keeps the page's local storage (the session) across restarts and updates.
  const auto profile = (options.profile_dir / L"WebView2").wstring();
  // Returns before the environment exists; the callbacks run from the loop below, while the locals
  // they refer to are still alive.
  HRESULT started = loader.create_environment(
      nullptr, profile.c_str(), nullptr,
      win::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          on_environment)
          .get());
  // The loop has not started, so a posted close would go unhandled; the failure is told and
  // returned directly.
  if (FAILED(started)) {
    answers->close();
    auto failure = hresult_text("the web view cannot be started", started);
    win::tell_user_web_view_failed(failure);
    return fail(failure);
  }
  window->show();

  MSG message;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error. The comparison ends the loop on both,
  // where a plain truth test would keep going on -1.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }

  // Must come before this frame is left, as the exit handler writes to `state`. The closing
  // handler has already closed the controller, which lets the browser process end.
  if (loop->restart) wait_for_browser_exit(state);
  bridge.reset();
  if (state.failure) {
    // After the loop, outside every handler: the box runs a loop of its own.
    if (state.failure_kind == Failure::Creation) win::tell_user_web_view_failed(*state.failure);
    return fail(*state.failure);
  }
  return loop->restart ? ShellExit::Restart : ShellExit::Closed;
}

}  // namespace hub
