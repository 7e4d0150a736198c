#include <cctype>
#include <cstdio>
#include <functional>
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

// Whether the web view could be made at all (the box then names the runtime), or went away
// while the Hub ran. Either way the user is told.
enum class Failure { WhileRunning, Creation };

// The one new start of the web view after its browser process ended unexpectedly.
enum class Recreation { Available, WaitingForExit, Used };

// What the asynchronous start of the web view leaves behind for the loop's end.
struct WebView {
  win::ComPtr<ICoreWebView2Environment> environment;
  win::ComPtr<ICoreWebView2Controller> controller;
  win::ComPtr<ICoreWebView2> view;
  RendererEnds renderer_ends;
  std::optional<std::string> failure;
  Failure failure_kind = Failure::WhileRunning;
  Recreation recreation = Recreation::Available;
  // Set first when the window closes, so that a callback arriving afterwards does not continue the
  // setup.
  bool closed = false;
  // True only if the exit event was registered; without it a wait could only run out its time.
  bool watching_browser_exit = false;
  bool browser_exited = false;
};

// What the shell does when a process of the web view fails.
struct ProcessFailedActions {
  std::function<void(COREWEBVIEW2_PROCESS_FAILED_KIND)> page_failed;  // ended or hangs
  std::function<void()> browser_ended;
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

// The page's process that ended or hangs, and the browser process that ended: what to do is
// the shell's, outside the handler.
HRESULT watch_processes(ICoreWebView2* view, ProcessFailedActions actions) {
  EventRegistrationToken token;
  return view->add_ProcessFailed(
      win::make_handler<ICoreWebView2ProcessFailedEventHandler,
                        IID_ICoreWebView2ProcessFailedEventHandler>(
          [actions](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            switch (kind) {
              case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
              case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
                actions.page_failed(kind);
                break;
              case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
                actions.browser_ended();
                break;
              default:  // the runtime starts the others again by itself
                break;
            }
            return S_OK;
          })
          .get(),
      &token);
}

HRESULT watch_browser_exit(ICoreWebView2Environment* environment, WebView& state,
                           std::function<void()> exited) {
  auto environment5 = win::ComPtr<ICoreWebView2Environment>::borrowed(environment)
                          .query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
  if (!environment5) return S_OK;  // an older runtime: the restart cannot wait for it
  EventRegistrationToken token;
  HRESULT result = environment5->add_BrowserProcessExited(
      win::make_handler<ICoreWebView2BrowserProcessExitedEventHandler,
                        IID_ICoreWebView2BrowserProcessExitedEventHandler>(
          [&state, exited](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
            state.browser_exited = true;
            exited();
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
  auto loader = TRY(win::webview2_ready());
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    return fail("the window's thread cannot use COM");
  }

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

  answers = std::make_shared<AnswerQueue>([hwnd] { win::MainWindow::post_answers_waiting(hwnd); });
  window_context->channels = std::make_shared<QueuedChannelSink>(answers);
  const bool development = options.dev_server_url.has_value();
  const std::string start_url =
      development ? *options.dev_server_url : std::string(kLocalPageOrigin) + "/index.html";
  const std::string page_origin = origin_of_url(start_url).value_or(std::string(kLocalPageOrigin));
  bridge = std::make_unique<win::WebBridge>(dispatcher, window_context, answers, page_origin, post);

  // Every end goes through the window's close: the web view first, then the window.
  auto stop = [&state, hwnd](std::string failure, Failure kind) {
    if (state.closed || state.failure) return;
    state.failure = std::move(failure);
    state.failure_kind = kind;
    ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  };
  // The first end or hang of the page's process loads the page again where it was, as on
  // Linux; a second one soon after stops the Hub.
  auto page_failed = [&](COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    const bool hangs = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
    if (state.renderer_ends.on_unexpected_end(RendererEnds::Clock::now()) ==
        RendererEnds::Action::Stop) {
      stop(hangs ? "the web view's page stopped responding within 30 s of an earlier failure"
                 : "the web view's rendering process ended unexpectedly twice within 30 s",
           Failure::WhileRunning);
      return;
    }
    ICoreWebView2* view = state.view.get();
    if (view == nullptr) return;
    window_context->handles.clear();
    if (hangs) {
      window->set_title_note("the page stopped responding and is loading again");
      bridge->after_next_call([&window] { window->set_title_note(""); });
    }
    win::CoString shown;
    std::string address = SUCCEEDED(view->get_Source(shown.put())) ? narrow(shown.get()) : "";
    if (!navigation_stays_in_window(address, page_origin)) address = start_url;
    if (HRESULT reloaded = view->Navigate(widen(address).c_str()); FAILED(reloaded)) {
      stop(hresult_text("the page cannot be loaded again", reloaded), Failure::WhileRunning);
    }
  };

  std::function<HRESULT()> start_web_view;
  // After its browser process ended, the web view is closed by itself: the shell lets go of
  // it and, once the old browser's processes have all gone, starts a new one once.
  auto browser_ended = [&] {
    if (state.closed) return;
    window->detach();
    if (bridge) bridge->detach();
    window_context->handles.clear();
    state.controller = {};
    state.view = {};
    if (state.recreation != Recreation::Available) {
      stop("the web view's browser process ended unexpectedly twice", Failure::WhileRunning);
      return;
    }
    state.recreation = Recreation::WaitingForExit;
    if (!state.watching_browser_exit || state.browser_exited) {
      post([&] { start_web_view(); });
    }
  };
  auto browser_exited = [&] {
    if (state.recreation == Recreation::WaitingForExit && !state.closed) {
      post([&] { start_web_view(); });
    }
  };

  // Once the bridge script is in: handlers, then the first document.
  auto on_bridge_added = [&](HRESULT added) {
    if (state.closed) return;
    ICoreWebView2* view = state.view.get();
    HRESULT setup = added;
    if (SUCCEEDED(setup)) setup = bridge->listen(view);
    if (SUCCEEDED(setup)) setup = win::guard_navigation(view, page_origin, post);
    if (SUCCEEDED(setup) && !development) {
      setup = win::serve_page_files(view, state.environment.get(), page_origin);
    }
    if (SUCCEEDED(setup)) {
      setup = watch_processes(
          view, {.page_failed = [&, post](auto kind) { post([&, kind] { page_failed(kind); }); },
                 .browser_ended = [&, post] { post(browser_ended); }});
    }
    if (SUCCEEDED(setup) && options.browser_tools == BrowserTools::Off) {
      setup = win::keep_edit_items_only(view);
    }
    if (FAILED(setup)) {
      stop(hresult_text("the web view cannot be set up", setup), Failure::WhileRunning);
      return;
    }
    window->attach(state.controller.get());
    if (HRESULT opened = view->Navigate(widen(start_url).c_str()); FAILED(opened)) {
      stop(hresult_text("the page cannot be opened", opened), Failure::Creation);
    }
  };
  auto on_controller = [&](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
    // Closed while it was made (the user, or a setup closing the Hub): nothing to tell.
    if (state.closed) {
      if (SUCCEEDED(result) && controller != nullptr && ::IsWindow(hwnd)) controller->Close();
      return S_OK;
    }
    if (FAILED(result) || controller == nullptr) {
      stop(hresult_text("the web view cannot be created", result), Failure::Creation);
      return S_OK;
    }
    state.controller = win::ComPtr<ICoreWebView2Controller>::borrowed(controller);
    // A controller whose browser process is already gone has no web view to hand out.
    HRESULT viewed = controller->get_CoreWebView2(state.view.put());
    if (FAILED(viewed) || !state.view) {
      stop(hresult_text("the web view cannot be created", FAILED(viewed) ? viewed : E_POINTER),
           Failure::Creation);
      return S_OK;
    }
    configure(state.view.get(), options);
    HRESULT injected = bridge->inject(state.view.get(), on_bridge_added);
    if (FAILED(injected))
      stop(hresult_text("the web view cannot be set up", injected), Failure::WhileRunning);
    return S_OK;
  };
  auto on_environment = [&](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
    if (state.closed) return S_OK;
    if (FAILED(result) || environment == nullptr) {
      stop(hresult_text("the web view's environment cannot be created", result), Failure::Creation);
      return S_OK;
    }
    state.environment = win::ComPtr<ICoreWebView2Environment>::borrowed(environment);
    watch_browser_exit(environment, state, browser_exited);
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
  start_web_view = [&]() -> HRESULT {
    if (state.recreation == Recreation::WaitingForExit) state.recreation = Recreation::Used;
    state.watching_browser_exit = false;
    state.browser_exited = false;
    HRESULT started = loader.create_environment(
        nullptr, profile.c_str(), nullptr,
        win::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            on_environment)
            .get());
    if (FAILED(started) && state.recreation == Recreation::Used) {
      stop(hresult_text("the web view cannot be started again", started), Failure::WhileRunning);
    }
    return started;
  };
  if (HRESULT started = start_web_view(); FAILED(started)) {
    answers->close();
    auto failure = hresult_text("the web view cannot be started", started);
    win::tell_user_web_view_failed(failure);
    return fail(failure);
  }
  window->show();

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }

  if (loop->restart) wait_for_browser_exit(state);
  bridge.reset();
  if (state.failure) {
    // After the loop, outside every handler: the box runs a loop of its own.
    if (state.failure_kind == Failure::Creation) {
      win::tell_user_web_view_failed(*state.failure);
    } else {
      win::tell_user_web_view_ended(*state.failure);
    }
    return fail(*state.failure);
  }
  return loop->restart ? ShellExit::Restart : ShellExit::Closed;
}

}  // namespace hub
