/*
 * Implements the double's COM environment, view and controller for the shell to call. Methods
 * report themselves to Session::enter; those of the view and controller change their state only
 * when it succeeds, and in engine mode pass the action on to the browser. Creating a controller
 * posts a completion that builds the Controller with its View and publishes both in world().
 * Navigate then starts either the engine's page load or the scenario, and Close destroys the host
 * window and schedules the environment's exit event. They share the Session, which holds the
 * parent window, the closed flag and the scenario's settings.
 */
#include "objects.h"

#include <algorithm>
#include <array>

#include "args.h"
#include "browser_process.h"
#include "engine.h"

namespace wv2double {
namespace {

constexpr wchar_t kHostClass[] = L"WebView2DoubleHost";

// The browser's own child window: it learns when the shell's window goes.
LRESULT CALLBACK host_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Destroying a parent destroys its children too, so this message also arrives when the shell
  // destroys its own window. Controller::Close sets closed before it destroys the host, which
  // keeps an orderly end from being reported here.
  if (message == WM_DESTROY && !Session::get().closed) {
    Session::get().fault("close_order",
                         "the window was destroyed while the controller was still open");
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// The window starts with no size; put_Bounds gives it one. For a second controller the
// registration fails because the class exists already, which does no harm: the first registration
// still serves, so the result is not checked.
HWND make_host(HWND parent) {
  WNDCLASSEXW window_class{.cbSize = sizeof(WNDCLASSEXW)};
  window_class.lpfnWndProc = &host_procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = kHostClass;
  ::RegisterClassExW(&window_class);
  return ::CreateWindowExW(0, kHostClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                           window_class.hInstance, nullptr);
}

Json rect(const RECT& r) {
  return Json::array({r.left, r.top, r.right, r.bottom});
}

// What the shell's window paints before the web view has: its class's background brush.
Json background_of(HWND window) {
  // A class background is either a brush handle or a system colour index plus one. COLOR_WINDOW +
  // 1, for example, is 6 and becomes GetSysColor(5). Zero means no brush and gives a JSON null, as
  // does a handle GetObjectW cannot read.
  const auto brush = static_cast<ULONG_PTR>(::GetClassLongPtrW(window, GCLP_HBRBACKGROUND));
  COLORREF color = 0;
  if (brush == 0) return nullptr;
  if (brush <= COLOR_MENUBAR + 1) {
    color = ::GetSysColor(static_cast<int>(brush - 1));
  } else {
    LOGBRUSH logical{};
    if (::GetObjectW(reinterpret_cast<HBRUSH>(brush), sizeof logical, &logical) == 0)
      return nullptr;
    color = logical.lbColor;
  }
  return Json::array({GetRValue(color), GetGValue(color), GetBValue(color)});
}

// An older runtime answers only the interfaces it had: the scenario's "runtime" setting names
// the newest of each ("view": 2 is ICoreWebView2_2, "environment": 4 is Environment4).
template <std::size_t N>
std::vector<const IID*> answered(const std::array<const IID*, N>& all, const char* newest) {
  std::size_t count = N;
  if (const Json* runtime = Session::get().setting("runtime")) {
    // The setting is an index into the list, where 0 is IUnknown and 1 the first interface. With
    // "view": 2 the count is 3, so IUnknown, ICoreWebView2 and ICoreWebView2_2 remain and
    // QueryInterface refuses the later ones. A missing key defaults to N - 1 and keeps the whole
    // list; a larger number is cut to N.
    count = std::min<std::size_t>(N, runtime->value(newest, static_cast<int>(N - 1)) + 1);
  }
  return {all.begin(), all.begin() + count};
}

}  // namespace

// WM_CLOSE is posted, not sent, so the shell handles it from its message loop and not inside the
// call that led here. A null window only leaves the event in the record.
void close_before_completion(HWND window) {
  Session::get().write({{"event", "closed_first"}, {"window", window != nullptr}});
  if (window != nullptr) ::PostMessageW(window, WM_CLOSE, 0, 0);
}

std::wstring runtime_version() {
  // A "runtime" setting may limit the interfaces without naming a version; the double's own
  // version then stands.
  const Json* runtime = Session::get().setting("runtime");
  return runtime != nullptr && runtime->contains("version") ? wide((*runtime)["version"])
                                                            : std::wstring(kDoubleVersion);
}

World& world() {
  static World instance;
  return instance;
}

HRESULT Deferral::Complete() {
  Session::get().enter("Complete", Json::object(), Target::Environment);
  // The exchange empties completed_, so a second Complete posts nothing. The continuation goes
  // through Session::post instead of running inside the shell's call.
  if (completed_) Session::get().post(std::exchange(completed_, nullptr));
  return S_OK;
}

HRESULT Deferrable::take_deferral(ICoreWebView2Deferral** out, const char* event) {
  Session::get().enter("GetDeferral", {{"event", event}}, Target::Environment);
  if (out == nullptr) return E_POINTER;
  // Set only once a deferral is really handed out: after E_POINTER, then() must not wait for a
  // Complete that cannot come. The lambda below holds a bare this, so the arguments have to
  // outlive the deferral's completion.
  taken_ = true;
  *out = new Deferral([this] {
    // When Complete takes effect before then() is called, next_ is still empty and this flag alone
    // lets then() run its step at once.
    completed_ = true;
    if (next_) std::exchange(next_, nullptr)();
  });
  return S_OK;
}

void Deferrable::then(std::function<void()> next) {
  // Without a deferral, or with one already completed, the step runs inside this call. Otherwise
  // it is parked until the lambda from take_deferral picks it up.
  if (!taken_ || completed_) {
    next();
  } else {
    next_ = std::move(next);
  }
}

Environment::Environment()
    : Object(answered(std::array{&IID_IUnknown, &IID_ICoreWebView2Environment,
                                 &IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
                                 &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5},
                      "environment")) {}

// S_OK only means that the request was accepted: the controller does not exist until the posted
// completion runs. The Ref captured there keeps the shell's handler alive until then.
HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  Session& session = Session::get();
  session.enter("CreateCoreWebView2Controller", Json::object(), Target::Environment);
  if (handler == nullptr || !::IsWindow(parent)) return E_INVALIDARG;
  session.parent = parent;
  session.write({{"event", "parent"}, {"background", background_of(parent)}});
  auto completion =
      Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::borrowed(handler);
  if (const Json* setting = session.setting("controller");
      setting != nullptr && setting->value("closed_first", false)) {
    close_before_completion(parent);
  }
  session.post([completion, parent] {
    Session& session = Session::get();
    HRESULT result = S_OK;
    // The scenario can make the creation fail. No controller is built then, and the handler gets
    // the failure code with a null pointer.
    if (const Json* setting = session.setting("controller")) result = hresult(*setting);
    Ref<Controller> controller;
    if (SUCCEEDED(result)) {
      // The new object starts with one reference, which this Ref takes over. controller_held adds
      // another, so the controller outlives the shell's last Release until a newer one replaces
      // it. The host and the world() pointers are set before Invoke, because the handler may call
      // put_Bounds or Navigate straight away.
      controller = Ref<Controller>(new Controller());
      controller->host = make_host(parent);
      world().controller = controller.get();
      world().view = controller->view.get();
      world().controller_held = controller;
    }
    session.write({{"completion", "CreateCoreWebView2Controller"}, {"hresult", result}});
    Session::InHandler guard("CreateCoreWebView2Controller completion");
    completion->Invoke(result, controller.get());
  });
  return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  Session::get().enter("CreateWebResourceResponse",
                       {{"status", status}, {"reason", utf8(reason)}, {"headers", utf8(headers)}},
                       Target::Environment);
  // The response leaves with its single initial reference, which the caller must release. A null
  // reason or header text is stored as an empty string.
  if (response == nullptr) return E_POINTER;
  *response = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
  return S_OK;
}

HRESULT Environment::add_BrowserProcessExited(
    ICoreWebView2BrowserProcessExitedEventHandler* handler, EventRegistrationToken* token) {
  Session::get().enter("add_BrowserProcessExited", Json::object(), Target::Environment);
  return exited_.add(handler, token);
}

HRESULT Environment::remove_BrowserProcessExited(EventRegistrationToken token) {
  Session::get().enter("remove_BrowserProcessExited", Json::object(), Target::Environment);
  exited_.remove(token);
  return S_OK;
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) {
  Session::get().enter("get_BrowserVersionString", Json::object(), Target::Environment);
  return give(version, runtime_version());
}

void Environment::browser_process_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
  // The process is marked as ended before the handlers run, so whatever they do in response
  // already finds it gone.
  browser_process_ended();
  const bool failed = kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
  Session::get().write({{"event", "BrowserProcessExited"}, {"kind", failed ? "failed" : "normal"}});
  Ref<ExitedArgs> args(new ExitedArgs(kind));
  exited_.raise("BrowserProcessExited", static_cast<ICoreWebView2Environment*>(this), args.get());
}

// The view and its settings carry their controller's number, which enter() passes to the Session
// to tell calls on an older controller from those on the newest.
View::View(int controller)
    : Object(
          answered(std::array{&IID_IUnknown, &IID_ICoreWebView2, &IID_ICoreWebView2_2,
                              &IID_ICoreWebView2_3, &IID_ICoreWebView2_4, &IID_ICoreWebView2_5,
                              &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
                              &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11},
                   "view")),
      controller(controller),
      settings(new Settings(controller)) {}

HRESULT View::get_Settings(ICoreWebView2Settings** out) {
  HRESULT state = enter("get_Settings");
  if (FAILED(state)) return state;
  return hand_out(settings, out);
}

HRESULT View::get_Source(LPWSTR* uri) {
  HRESULT state = enter("get_Source");
  if (FAILED(state)) return state;
  // Before a first page has been shown source is empty, and about:blank is reported in its place.
  return give(uri, source.empty() ? std::wstring(L"about:blank") : source);
}

HRESULT View::Navigate(LPCWSTR uri) {
  Session& session = Session::get();
  HRESULT state = enter("Navigate", {{"uri", utf8(uri)}});
  if (FAILED(state)) return state;
  // A waiting script is recorded as a fault, but the navigation still goes ahead.
  if (scripts_waiting > 0) {
    session.fault("navigate_before_script",
                  "Navigate came before AddScriptToExecuteOnDocumentCreated had completed");
  }
  // Only the pending address changes here; source keeps naming the page shown so far.
  navigating = uri ? uri : L"";
  if (engine_mode()) {
    engine_send({{"op", "navigate"}, {"uri", utf8(uri)}});
  } else {
    start_scenario();
  }
  return S_OK;
}

HRESULT View::Reload() {
  HRESULT state = enter("Reload");
  if (FAILED(state)) return state;
  // The shown page becomes the pending one again. Outside engine mode nothing more happens, and
  // the scenario is not started anew.
  navigating = source;
  if (engine_mode()) engine_send({{"op", "reload"}});
  return S_OK;
}

HRESULT View::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  Session& session = Session::get();
  HRESULT state = enter("AddScriptToExecuteOnDocumentCreated", {{"bytes", utf8(script).size()}});
  if (FAILED(state)) return state;
  // Counts the script until its completion is delivered. Both paths below lower the count before
  // they invoke the handler, so a Navigate made from inside the handler is not taken for one that
  // came too early. A null handler lowers it as well.
  ++scripts_waiting;
  const int number = ++scripts_added;
  auto completion =
      Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::borrowed(handler);
  if (engine_mode()) {
    // Completed once the browser has taken the script, with the browser's own identifier.
    engine_request({{"op", "script"}, {"source", utf8(script)}}, [this,
                                                                  completion](const Json& reply) {
      --scripts_waiting;
      Session::get().write({{"completion", "AddScriptToExecuteOnDocumentCreated"}, {"hresult", 0}});
      if (!completion) return;
      Session::InHandler guard("AddScriptToExecuteOnDocumentCreated completion");
      completion->Invoke(S_OK, wide(reply.value("identifier", "")).c_str());
    });
    return S_OK;
  }
  // The number was taken at the time of the call, so each completion reports its own: the first
  // script gets script-1, the second script-2.
  session.post([this, completion, number] {
    --scripts_waiting;
    Session::get().write({{"completion", "AddScriptToExecuteOnDocumentCreated"}, {"hresult", 0}});
    if (!completion) return;
    Session::InHandler guard("AddScriptToExecuteOnDocumentCreated completion");
    completion->Invoke(S_OK, (L"script-" + std::to_wstring(number)).c_str());
  });
  return S_OK;
}

HRESULT View::PostWebMessageAsJson(LPCWSTR json) {
  Session& session = Session::get();
  const std::string text = utf8(json);
  // With exceptions turned off, bad input yields a discarded value. It is then recorded as plain
  // text, and refused only after enter() has accepted the call, so a refusal by enter() takes
  // precedence over E_INVALIDARG.
  Json parsed = Json::parse(text, nullptr, false);
  HRESULT state =
      enter("PostWebMessageAsJson", {{"json", parsed.is_discarded() ? Json(text) : parsed}});
  if (FAILED(state)) return state;
  if (parsed.is_discarded()) {
    session.fault("json", "PostWebMessageAsJson was given text that is not JSON");
    return E_INVALIDARG;
  }
  if (engine_mode()) engine_send({{"op", "post"}, {"json", text}});
  return S_OK;
}

HRESULT View::PostWebMessageAsString(LPCWSTR text) {
  HRESULT state = enter("PostWebMessageAsString", {{"text", utf8(text)}});
  if (SUCCEEDED(state) && engine_mode()) {
    // The text is encoded as a JSON string, so hi is sent as "hi" with its quotes and both kinds
    // of message can use the same "post" operation.
    engine_send({{"op", "post"}, {"json", Json(utf8(text)).dump()}});
  }
  return state;
}

HRESULT View::AddWebResourceRequestedFilter(LPCWSTR uri,
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  HRESULT state = enter("AddWebResourceRequestedFilter",
                        {{"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
  if (FAILED(state)) return state;
  filters.emplace_back(uri ? uri : L"");
  return S_OK;
}

// Written out by hand because WV2DOUBLE_EVENT derives the handler's type from the event's name,
// which does not fit here.
HRESULT View::add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                          EventRegistrationToken* token) {
  HRESULT state = enter("add_FrameNavigationStarting");
  return FAILED(state) ? state : frame_navigation_starting.add(handler, token);
}

HRESULT View::remove_FrameNavigationStarting(EventRegistrationToken token) {
  HRESULT state = enter("remove_FrameNavigationStarting");
  if (SUCCEEDED(state)) frame_navigation_starting.remove(token);
  return state;
}

// The number is declared before the view in the class and therefore initialised first; swapping
// the two fields would hand View an unset number.
Controller::Controller()
    : Object({&IID_IUnknown, &IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2}),
      number(Session::get().new_controller()),
      view(new View(number)) {}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** out) {
  HRESULT state = enter("get_CoreWebView2");
  if (FAILED(state)) {
    // The shell gets a null pointer along with the failure, not whatever its variable held before.
    if (out != nullptr) *out = nullptr;
    return state;
  }
  return hand_out(view, out);
}

HRESULT Controller::get_IsVisible(BOOL* out) {
  // The value is written before enter() is asked, so a refused call still fills it in; only the
  // result tells the difference. The bounds, background and parent getters work the same way.
  if (out == nullptr) return E_POINTER;
  *out = visible;
  return enter("get_IsVisible");
}

HRESULT Controller::put_IsVisible(BOOL value) {
  HRESULT state = enter("put_IsVisible", {{"value", value != FALSE}});
  if (SUCCEEDED(state)) visible = value;
  if (SUCCEEDED(state) && engine_mode())
    engine_send({{"op", "visible"}, {"value", value != FALSE}});
  return state;
}

HRESULT Controller::get_Bounds(RECT* out) {
  if (out == nullptr) return E_POINTER;
  *out = bounds;
  return enter("get_Bounds");
}

HRESULT Controller::put_Bounds(RECT value) {
  HRESULT state = enter("put_Bounds", {{"rect", rect(value)}});
  if (SUCCEEDED(state)) bounds = value;
  // RECT holds edges while MoveWindow wants a size: 10, 20, 810, 620 places the host at 10, 20
  // with 800 by 600.
  if (SUCCEEDED(state) && host != nullptr) {
    ::MoveWindow(host, value.left, value.top, value.right - value.left, value.bottom - value.top,
                 FALSE);
  }
  if (SUCCEEDED(state) && engine_mode()) {
    // The browser lays the page out in CSS pixels at the window's scale.
    const UINT dpi = ::GetDpiForWindow(Session::get().parent);
    // At 144 DPI the scale is 1.5. GetDpiForWindow returns 0 for an invalid window, and the scale
    // then falls back to 1.0.
    engine_send({{"op", "bounds"},
                 {"width", value.right - value.left},
                 {"height", value.bottom - value.top},
                 {"scale", dpi > 0 ? dpi / 96.0 : 1.0}});
  }
  return state;
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  static constexpr const char* kReasons[] = {"programmatic", "next", "previous"};
  HRESULT state =
      enter("MoveFocus", {{"reason", reason >= 0 && reason <= 2 ? kReasons[reason] : "unknown"}});
  if (FAILED(state)) return state;
  // The browser's own child window takes the keyboard focus.
  if (host != nullptr) ::SetFocus(host);
  if (engine_mode()) engine_send({{"op", "focus"}});
  return state;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
  return enter("NotifyParentWindowPositionChanged");
}

HRESULT Controller::Close() {
  Session& session = Session::get();
  HRESULT state = enter("Close");
  if (FAILED(state)) return state;
  // A Close that comes too late is recorded, yet the rest of the teardown still runs.
  if (!::IsWindow(session.parent)) {
    session.fault("close_order", "Close came after the window was destroyed");
  }
  session.closed = true;  // only the newest controller is open: enter() refused the others
  if (engine_mode()) engine_send({{"op", "close"}});
  destroy_host(HostEnd::Closed);
  browser_process_closing();
  if (Environment* environment = world().environment) {
    // The exit event comes after a delay, and the shell may release its environment meanwhile.
    // This reference keeps the object alive until the callback has run.
    Ref<Environment> keep = Ref<Environment>::borrowed(environment);
    session.after(kBrowserExitDelayMs, [keep] { keep->browser_process_exited(); });
  }
  return S_OK;
}

// The browser's window goes; when it had the focus, the focus goes back to the shell's window,
// which hears WM_SETFOCUS while Close has not yet returned.
void Controller::destroy_host(HostEnd end) {
  if (host == nullptr) return;
  // The focus has to be read before the window is destroyed, since afterwards it can no longer be
  // the host's. The exchange clears host before DestroyWindow runs, so a repeated call returns at
  // the top.
  const bool focused = ::GetFocus() == host;
  // The browser's window is another process's: when that process dies, the focus it had
  // goes to no window of the shell's (Wine would hand it to the parent).
  if (end == HostEnd::ProcessEnded && focused) ::SetFocus(nullptr);
  ::DestroyWindow(std::exchange(host, nullptr));
  // Wine may have given the focus to the parent already, so SetFocus is called only when it is
  // elsewhere. The parent itself may be gone if Close came late.
  if (end == HostEnd::Closed && focused && ::IsWindow(Session::get().parent) &&
      ::GetFocus() != Session::get().parent) {
    ::SetFocus(Session::get().parent);
  }
  Session::get().write({{"event", "browser_window_destroyed"}, {"had_focus", focused}});
}

HRESULT Controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) {
  if (out == nullptr) return E_POINTER;
  *out = background;
  return enter("get_DefaultBackgroundColor");
}

HRESULT Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) {
  HRESULT state = enter("put_DefaultBackgroundColor",
                        {{"rgba", Json::array({value.R, value.G, value.B, value.A})}});
  // Kept locally as well, so the getter can answer without asking the engine.
  if (SUCCEEDED(state)) background = value;
  if (SUCCEEDED(state) && engine_mode()) {
    engine_send(
        {{"op", "background"}, {"rgba", Json::array({value.R, value.G, value.B, value.A})}});
  }
  return state;
}

HRESULT Controller::get_ParentWindow(HWND* out) {
  if (out == nullptr) return E_POINTER;
  *out = Session::get().parent;
  return enter("get_ParentWindow");
}

}  // namespace wv2double
