#pragma once

// The COM objects of the double. Each derives from the SDK header's interface through
// NotImplemented<I> (made from the header at build time), so every slot the shell does not use
// is a "not_implemented" fault from its own place in the vtable.
#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "not_implemented.h"
#include "session.h"

namespace wv2double {

template <class Most>
class Object : public NotImplemented<Most> {
 public:
  explicit Object(std::initializer_list<const IID*> answers) : answers_(answers) {}
  explicit Object(std::vector<const IID*> answers) : answers_(std::move(answers)) {}
  virtual ~Object() = default;

  // Answers only the identifiers handed to the constructor, so a derived class must list
  // IID_IUnknown and each older version itself. A refusal also nulls the out pointer, as COM
  // requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    for (const IID* answered : answers_) {
      if (IsEqualIID(iid, *answered)) {
        *out = static_cast<Most*>(this);
        AddRef();
        return S_OK;
      }
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the members are gone once delete has run.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<const IID*> answers_;
  // Starts at one, for whoever called new. That reference has to be handed to a Ref or released by
  // hand.
  std::atomic<ULONG> references_{1};
};

// Owns one reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already has, without AddRef, which fits a freshly made
  // object. For a pointer that belongs to someone else use borrowed, or the count ends one too
  // low.
  explicit Ref(T* owned) : p_(owned) {}
  Ref(const Ref& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  // The parameter is a copy, so swapping leaves the old pointer in it to be released on return.
  // Assigning a Ref to itself is therefore harmless.
  Ref& operator=(Ref other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  // Adds the reference that the new Ref will later release, leaving the caller's own untouched.
  static Ref borrowed(T* p) {
    if (p) p->AddRef();
    return Ref(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The handlers of one event, raised in the order they were added.
template <class Handler>
class Handlers {
 public:
  // Tokens count up from 1 and are not reused after a removal: add, add, remove(1), add gives
  // tokens 1, 2 and 3. A zeroed token therefore matches no handler.
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_INVALIDARG;
    list_.emplace_back(next_, Ref<Handler>::borrowed(handler));
    token->value = next_++;
    return S_OK;
  }
  // A token that is unknown or already removed changes nothing and reports nothing.
  void remove(EventRegistrationToken token) {
    std::erase_if(list_, [&](const auto& entry) { return entry.first == token.value; });
  }
  bool empty() const { return list_.empty(); }
  template <class... Args>
  void raise(const char* name, Args... args) {
    // Handlers may add or remove handlers while they run, which would invalidate an iteration over
    // list_ itself. The copy also holds a reference to each, so a handler removed midway stays
    // alive and is still called in this round, while one added midway waits for the next.
    auto copy = list_;
    // Lives to the end of the function, so it covers every Invoke of this raise.
    Session::InHandler guard(name);
    for (auto& [token, handler] : copy) handler->Invoke(args...);
  }

 private:
  std::vector<std::pair<INT64, Ref<Handler>>> list_;
  INT64 next_ = 1;
};

// A deferral: the double waits for Complete before it acts on the event's outcome.
class Deferral final : public Object<ICoreWebView2Deferral> {
 public:
  // The callback given here is the deferral's only link back to the event, so it must keep alive
  // whatever it touches.
  explicit Deferral(std::function<void()> completed)
      : Object({&IID_IUnknown, &IID_ICoreWebView2Deferral}), completed_(std::move(completed)) {}
  HRESULT STDMETHODCALLTYPE Complete() override;

 private:
  std::function<void()> completed_;
};

// Arguments that can hand out a deferral: `then` runs once the handlers are done with them.
class Deferrable {
 public:
  // Hands the shell the deferral that holds back what is passed to then. The scenario raises the
  // event first and calls then afterwards, so a handler has to take its deferral before it
  // returns.
  HRESULT take_deferral(ICoreWebView2Deferral** out, const char* event);
  // Runs `next` now, or when the deferral taken is completed.
  void then(std::function<void()> next);

 private:
  bool taken_ = false;
  bool completed_ = false;
  std::function<void()> next_;
};

class View;
class Controller;

class Environment final : public Object<ICoreWebView2Environment5> {
 public:
  Environment();
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE
  add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                           EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;

  // Some time after Close, as the browser process takes its time to end; or after it failed.
  void browser_process_exited(
      COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);

 private:
  // Kept on the environment rather than the view because the event comes after Close.
  Handlers<ICoreWebView2BrowserProcessExitedEventHandler> exited_;
};

class Settings final : public Object<ICoreWebView2Settings6> {
 public:
  explicit Settings(int controller)
      : Object({&IID_IUnknown, &IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4,
                &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6}),
        controller(controller) {}
  HRESULT enter(const char* name, Json args = Json::object()) {
    return Session::get().enter(name, std::move(args), Target::AfterClose, controller);
  }
#define WV2DOUBLE_SETTING(Name)                                       \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {         \
    HRESULT state = enter("put_" #Name, {{"value", value != FALSE}}); \
    if (FAILED(state)) return state;                                  \
    values[#Name] = value != FALSE;                                   \
    return S_OK;                                                      \
  }                                                                   \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {        \
    if (value == nullptr) return E_POINTER;                           \
    *value = values.value(#Name, true) ? TRUE : FALSE;                \
    return S_OK;                                                      \
  }
  WV2DOUBLE_SETTING(IsScriptEnabled)
  WV2DOUBLE_SETTING(IsWebMessageEnabled)
  WV2DOUBLE_SETTING(AreDefaultScriptDialogsEnabled)
  WV2DOUBLE_SETTING(IsStatusBarEnabled)
  WV2DOUBLE_SETTING(AreDevToolsEnabled)
  WV2DOUBLE_SETTING(AreDefaultContextMenusEnabled)
  WV2DOUBLE_SETTING(AreHostObjectsAllowed)
  WV2DOUBLE_SETTING(IsZoomControlEnabled)
  WV2DOUBLE_SETTING(IsBuiltInErrorPageEnabled)
  WV2DOUBLE_SETTING(AreBrowserAcceleratorKeysEnabled)
  WV2DOUBLE_SETTING(IsPasswordAutosaveEnabled)
  WV2DOUBLE_SETTING(IsGeneralAutofillEnabled)
  WV2DOUBLE_SETTING(IsPinchZoomEnabled)
  WV2DOUBLE_SETTING(IsSwipeNavigationEnabled)
#undef WV2DOUBLE_SETTING
  const int controller;
  Json values = Json::object();
};

class View final : public Object<ICoreWebView2_11> {
 public:
  explicit View(int controller);
  HRESULT enter(const char* name, Json args = Json::object()) {
    return Session::get().enter(name, std::move(args), Target::AfterClose, controller);
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;

#define WV2DOUBLE_EVENT(Name, Member)                                              \
  HRESULT STDMETHODCALLTYPE add_##Name(ICoreWebView2##Name##EventHandler* handler, \
                                       EventRegistrationToken* token) override {   \
    HRESULT state = enter("add_" #Name);                                           \
    return FAILED(state) ? state : Member.add(handler, token);                     \
  }                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override { \
    HRESULT state = enter("remove_" #Name);                                        \
    if (SUCCEEDED(state)) Member.remove(token);                                    \
    return state;                                                                  \
  }
  WV2DOUBLE_EVENT(NavigationStarting, navigation_starting)
  WV2DOUBLE_EVENT(WebMessageReceived, web_message)
  WV2DOUBLE_EVENT(NewWindowRequested, new_window)
  WV2DOUBLE_EVENT(WebResourceRequested, resource_requested)
  WV2DOUBLE_EVENT(ProcessFailed, process_failed)
  WV2DOUBLE_EVENT(DownloadStarting, download_starting)
  WV2DOUBLE_EVENT(ContextMenuRequested, context_menu)
#undef WV2DOUBLE_EVENT
  // Frames' navigations share the top frame's handler type.
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override;

  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed;
  Handlers<ICoreWebView2DownloadStartingEventHandler> download_starting;
  Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu;

  const int controller;
  // The scenario reads its values directly, for example to decide whether a context menu would
  // appear at all.
  Ref<Settings> settings;
  // Address patterns that decide which fetches reach the shell's WebResourceRequested handlers. A
  // trailing star matches any ending.
  std::vector<std::wstring> filters;
  // The address last shown. The scenario sets it only after the document's fetches have ended.
  std::wstring source;
  std::wstring navigating;  // asked for by Navigate or Reload, not yet shown
  int scripts_waiting = 0;  // bridge scripts whose completion has not been delivered
  // Less scripts_waiting, this is the number of scripts a new document is reported to start with:
  // 2 added and 1 waiting gives 1.
  int scripts_added = 0;
};

class Controller final : public Object<ICoreWebView2Controller2> {
 public:
  Controller();
  HRESULT enter(const char* name, Json args = Json::object()) {
    return Session::get().enter(name, std::move(args), Target::AfterClose, number);
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;

  // Its browser window goes, at Close or with its browser process (which, in another process,
  // gives the focus back to no one).
  enum class HostEnd { Closed, ProcessEnded };
  void destroy_host(HostEnd end);

  const int number;  // Session::new_controller's
  Ref<View> view;
  HWND host = nullptr;  // the double's child of the shell's window, as the browser's own
  RECT bounds{};
  BOOL visible = TRUE;
  // Opaque white until the shell puts another colour.
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
};

// The one web view of the process, as the scenario drives it.
struct World {
  Environment* environment = nullptr;
  Controller* controller = nullptr;
  View* view = nullptr;
  // The browser holds the newest of each, whatever the shell has let go.
  Ref<Environment> environment_held;
  Ref<Controller> controller_held;
};
World& world();

// A "closed_first" setting: WM_CLOSE reaches the window before the creation completes.
void close_before_completion(HWND window);

// The runtime's version: the scenario's "runtime" setting, or the double's own.
std::wstring runtime_version();

// The start of the scenario's steps, once the shell navigates.
void start_scenario();

// In engine mode a test plays the window's own steps (a window message, the system theme, a
// wait) one at a time; `done` runs once the step has been played.
void play_step(Json step, std::function<void()> done);

// NavigationStarting (FrameNavigationStarting for a frame's), recorded; whether it was cancelled.
bool navigation_cancelled(const std::wstring& uri, bool top_frame);

// WebMessageReceived for what a frame posted (JSON text), recorded; only the top frame's
// reaches ICoreWebView2's handlers.
void raise_web_message(const std::string& source, const std::string& json, bool top_frame);

// NewWindowRequested for a window the page opens, recorded once the shell decided (its
// deferral completed); `decided` hears whether the shell handled it, so that no window opens.
void raise_new_window(const std::string& uri, std::function<void(bool handled)> decided);

// The user's Downloads folder, as the runtime suggests a download's path in it.
std::wstring downloads_folder();

// DownloadStarting for a file the page saves, recorded once the shell decided; `decided` gets
// the path it chose, or nullptr when it cancelled, and gives what else the line records; `done`
// runs after the line is written.
void raise_download(const std::wstring& suggested,
                    std::function<Json(const std::wstring* path)> decided,
                    std::function<void()> done);

// ProcessFailed of that kind ("render_process_exited", ...), to the shell's handlers.
void raise_process_failed(const std::string& kind);

}  // namespace wv2double
