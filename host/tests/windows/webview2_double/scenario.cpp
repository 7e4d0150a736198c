// Plays the scenario's steps, one after another from the message loop of the environment's
// thread, as the browser would raise its events.
// bcrypt.h needs the types of windows.h before it.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <regex>
#include <set>

#include "args.h"
#include "browser_process.h"
#include "engine.h"
#include "responses.h"

namespace wv2double {
namespace {

// Position in Session::steps() of the step to play next; next_step() moves it on before it plays
// the step, so a skipped step is not tried again.
std::size_t next_index = 0;
bool scenario_started = false;

void next_step();
// What follows a step: the scenario's next one, or the relay's answer in engine mode.
std::function<void()> after_step = next_step;
// Posts instead of calling, so what follows runs from the message loop once the current step's
// stack has unwound. A step has to get here exactly once: without it the scenario stalls, and a
// second call would start a second chain of steps beside the first.
void then() {
  Session::get().post(after_step);
}

std::string origin_of(const std::string& uri) {
  auto scheme = uri.find("://");
  if (scheme == std::string::npos) return uri;
  auto path = uri.find('/', scheme + 3);
  return path == std::string::npos ? uri : uri.substr(0, path);
}

// What a page names for the browser to fetch: scripts, styles, icons of its own origin.
std::vector<std::string> named_by(const std::string& html, const std::string& origin) {
  std::vector<std::string> names;
  // The closing quote must follow directly on the captured text, so an address with a query or a
  // fragment is not matched at all, rather than cut short.
  static const std::regex kNamed(R"re((?:src|href)="([^"#?]+)")re");
  for (std::sregex_iterator it(html.begin(), html.end(), kNamed), end; it != end; ++it) {
    std::string name = (*it)[1];
    // An absolute address counts only within the page's own origin. The rest is joined to the
    // origin and not to the page's directory: "./app.js" and "app.js" both end as origin +
    // "/app.js".
    if (name.find("://") != std::string::npos) {
      if (origin_of(name) == origin) names.push_back(name);
    } else if (!name.starts_with("data:") && !name.starts_with("mailto:")) {
      names.push_back(origin + (name.starts_with('/') ? "" : "/") +
                      (name.starts_with("./") ? name.substr(2) : name));
    }
  }
  return names;
}

// Fetches each address in turn through the shell's WebResourceRequested handlers.
void fetch_all(std::shared_ptr<std::vector<std::string>> queue,
               std::shared_ptr<std::set<std::string>> done, std::function<void()> finished) {
  // Looked up anew for each address, because the view can go away between one response and the
  // next.
  View* view = world().view;
  while (!queue->empty() && done->contains(queue->front())) queue->erase(queue->begin());
  // A vanished view ends the run through finished() as well, so the caller's step still completes.
  if (queue->empty() || view == nullptr) {
    finished();
    return;
  }
  const std::string uri = queue->front();
  queue->erase(queue->begin());
  // Marked before the request is raised, so a page that names itself, or two pages that name the
  // same script, cause one fetch and no endless round.
  done->insert(uri);
  // The handlers are not raised for an address outside the filters; status 0 with a note records
  // that, and the queue goes on.
  if (!filtered(*view, wide(uri))) {
    Session::get().write({{"fetch", uri}, {"status", 0}, {"note", "no filter of the shell's"}});
    fetch_all(queue, done, finished);
    return;
  }
  Ref<ResourceArgs> args(new ResourceArgs(wide(uri)));
  view->resource_requested.raise(
      "WebResourceRequested", static_cast<ICoreWebView2*>(view),
      static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
  // The callback holds its own reference to args, so the response can still be read whenever it
  // runs. The next fetch starts from in here, which keeps the requests one at a time and their
  // lines in queue order.
  args->then([args, uri, queue, done, finished] {
    Json line{{"fetch", uri}};
    if (!args->response) {
      line["status"] = 0;
      line["note"] = "no response set by the shell";
    } else {
      const Response& response = *args->response.get();
      const std::string body = read_all(response.content.get());
      const std::string type = header_value(response.headers, "Content-Type");
      line["status"] = response.status;
      line["content_type"] = type;
      line["bytes"] = body.size();
      line["sha256"] = sha256(body);
      // Only HTML is searched for further names. They join the end of the queue, so everything a
      // page names is fetched before what those files name in turn.
      if (type.starts_with("text/html")) {
        for (auto& name : named_by(body, origin_of(uri))) queue->push_back(name);
      }
    }
    Session::get().write(line);
    fetch_all(queue, done, finished);
  });
}

// Plays a whole page load: NavigationStarting, then document_created, then the page and what it
// names through fetch_all(). Without a "uri" in the step it takes the address left in
// view->navigating.
void navigation(const Json& step) {
  View* view = world().view;
  std::wstring uri = step.contains("uri") ? wide(step["uri"]) : view->navigating;
  if (uri.empty()) {
    Session::get().write({{"event", "navigation"}, {"note", "nothing to navigate to"}});
    then();
    return;
  }
  // A cancelled navigation stops here: no document is reported, nothing is fetched, and this
  // function leaves view->source and view->navigating as they were.
  if (navigation_cancelled(uri, true)) {
    then();
    return;
  }
  // The count leaves out scripts still waiting: 3 added with 1 waiting is written as 2.
  Session::get().write({{"event", "document_created"},
                        {"uri", utf8(uri.c_str())},
                        {"bridge_scripts", view->scripts_added - view->scripts_waiting}});
  auto queue = std::make_shared<std::vector<std::string>>(1, utf8(uri.c_str()));
  fetch_all(queue, std::make_shared<std::set<std::string>>(), [uri] {
    // The view is looked up again, as it may have gone during the fetches. The new source is set
    // only now, after the last of them.
    if (View* view = world().view) {
      view->source = uri;
      view->navigating.clear();
    }
    then();
  });
}

// Raises the event and records the answer, but loads nothing, whatever the handler decides. A step
// that names no frame means the top one.
void navigation_starting(const Json& step) {
  navigation_cancelled(wide(step.value("uri", "")), step.value("frame", "top") == "top");
  then();
}

// "text" wins over "json". Either is dumped to JSON text, so the text hi travels as "hi" with its
// quotes, which is how raise_web_message() tells a string from an object.
void message(const Json& step) {
  const Json value = step.contains("text") ? step["text"] : step.value("json", Json::object());
  raise_web_message(step.value("source", ""), value.dump(), step.value("top_frame", true));
  then();
}

// The decision is already in the transcript when the callback runs, so its flag is not used; the
// next step merely waits for it.
void new_window(const Json& step) {
  raise_new_window(step.value("uri", ""), [](bool) { then(); });
}

// A full "path" is taken as it stands; otherwise the name is put into the user's downloads folder.
void download(const Json& step) {
  std::wstring suggested =
      step.contains("path") ? wide(step["path"])
                            : downloads_folder() + L"\\" + wide(step.value("name", "download.bin"));
  raise_download(
      suggested,
      [](const std::wstring* path) {
        // No path means the download was cancelled: no file is touched and nothing is added to the
        // line.
        if (path == nullptr) return Json::object();
        // Has to be asked before CreateFileW, since CREATE_ALWAYS makes the file and would turn
        // the answer into yes every time.
        const bool existed = ::GetFileAttributesW(path->c_str()) != INVALID_FILE_ATTRIBUTES;
        HANDLE file = ::CreateFileW(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
          DWORD written = 0;
          ::WriteFile(file, "downloaded\n", 11, &written, nullptr);
          ::CloseHandle(file);
        }
        return Json{{"overwrote", existed}, {"written", file != INVALID_HANDLE_VALUE}};
      },
      [] { then(); });
}

// The kind for the browser process also closes the session, after which next_step() plays only
// waits.
void process_failed(const Json& step) {
  raise_process_failed(step.value("kind", ""));
  then();
}

// The four edges in this order, not a position with a width and height.
Json rect_json(const RECT& r) {
  return Json::array({r.left, r.top, r.right, r.bottom});
}

// Drives the shell's real window. SendMessageW, SetWindowPos and ShowWindow act before the next
// step is posted; "close" is itself only posted, so the window handles it from its own message
// loop.
void window(const Json& step) {
  const HWND parent = Session::get().parent;
  const std::string what = step.value("message", "");
  if (what == "activate" || what == "click_activate" || what == "deactivate" ||
      what == "activate_minimized") {
    // "activate_minimized" shares WA_ACTIVE with "activate"; what differs is the high word of
    // wparam, where WM_ACTIVATE carries the minimized state.
    WORD state = what == "deactivate"       ? WA_INACTIVE
                 : what == "click_activate" ? WA_CLICKACTIVE
                                            : WA_ACTIVE;
    ::SendMessageW(parent, WM_ACTIVATE, MAKEWPARAM(state, what == "activate_minimized" ? 1 : 0), 0);
  } else if (what == "focus") {
    ::SendMessageW(parent, WM_SETFOCUS, 0, 0);
  } else if (what == "size") {
    ::SetWindowPos(parent, nullptr, 0, 0, step.value("width", 1000), step.value("height", 700),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (what == "minimize" || what == "restore") {
    ::ShowWindow(parent, what == "minimize" ? SW_MINIMIZE : SW_RESTORE);
  } else if (what == "move") {
    ::SetWindowPos(parent, nullptr, step.value("x", 10), step.value("y", 10), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (what == "dpi") {
    const int dpi = step.value("dpi", 144);
    RECT now{};
    ::GetWindowRect(parent, &now);
    const UINT was = ::GetDpiForWindow(parent);
    // The rectangle that WM_DPICHANGED proposes keeps the top left corner and scales the size from
    // the present DPI: a window 1000 wide at 96 is offered 1500 for 144.
    RECT suggested{now.left, now.top,
                   now.left + ::MulDiv(now.right - now.left, dpi, static_cast<int>(was)),
                   now.top + ::MulDiv(now.bottom - now.top, dpi, static_cast<int>(was))};
    ::SendMessageW(parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                   reinterpret_cast<LPARAM>(&suggested));
  } else if (what == "close") {
    ::PostMessageW(parent, WM_CLOSE, 0, 0);
  } else {
    // An unknown message is noted and the scenario still goes on.
    Session::get().write({{"event", "window"}, {"note", "unknown message"}});
  }
  // The browser's window loses focus with the Hub's; only the Hub's MoveFocus gives it back.
  if (engine_mode() && (what == "deactivate" || what == "minimize")) engine_send({{"op", "blur"}});
  then();
}

// Where the window is, against the work area of its monitor.
void window_rect(const Json& step) {
  const HWND parent = Session::get().parent;
  RECT outer{}, client{};
  ::GetWindowRect(parent, &outer);
  ::GetClientRect(parent, &client);
  // GetMonitorInfoW fails unless cbSize is set beforehand.
  MONITORINFO monitor{.cbSize = sizeof(MONITORINFO)};
  ::GetMonitorInfoW(::MonitorFromWindow(parent, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  // Edges that lie exactly on the border of the work area still count as inside.
  const bool inside = outer.left >= work.left && outer.top >= work.top &&
                      outer.right <= work.right && outer.bottom <= work.bottom;
  const UINT dpi = ::GetDpiForWindow(parent);
  // A client rectangle starts at 0,0, so right and bottom are its size in pixels. They are scaled
  // to 96 DPI for comparison with the minimum: 1500 pixels at 144 DPI are 1000.
  const int width = ::MulDiv(client.right, 96, static_cast<int>(dpi));
  const int height = ::MulDiv(client.bottom, 96, static_cast<int>(dpi));
  // Without a "minimum" the limits are 0 by 0, which any size meets.
  const Json minimum = step.value("minimum", Json::array({0, 0}));
  wchar_t title[256] = L"";
  ::GetWindowTextW(parent, title, 256);
  Session::get().write(
      {{"event", "window_rect"},
       {"meets_minimum", width >= minimum[0].get<int>() && height >= minimum[1].get<int>()},
       {"rect", rect_json(outer)},
       {"work_area", rect_json(work)},
       {"inside_work_area", inside},
       {"client_logical", Json::array({width, height})},
       {"dpi", dpi},
       {"title", utf8(title)}});
  then();
}

void context_menu(const Json& step) {
  View* view = world().view;
  std::vector<std::wstring> names;
  for (const auto& name : step.value("items", Json::array())) names.push_back(wide(name));
  // With default menus switched off the event is not raised at all and an empty list is recorded.
  // A setting that was never stored counts as on.
  if (!view->settings->values.value("AreDefaultContextMenusEnabled", true)) {
    Session::get().write(
        {{"event", "context_menu"}, {"menus_enabled", false}, {"shown", Json::array()}});
    then();
    return;
  }
  Ref<MenuArgs> args(new MenuArgs(step.value("editable", false), names));
  view->context_menu.raise("ContextMenuRequested", static_cast<ICoreWebView2*>(view),
                           static_cast<ICoreWebView2ContextMenuRequestedEventArgs*>(args.get()));
  args->then([args] {
    Json shown = Json::array();
    // A handler that marks the event handled leaves the browser nothing to show. Otherwise the
    // list is read back from args, so items the handler removed or added show in the transcript.
    if (!args->handled) {
      for (const auto& item : args->items->items) shown.push_back(utf8(item->name.c_str()));
    }
    Session::get().write({{"event", "context_menu"}, {"menus_enabled", true}, {"shown", shown}});
    then();
  });
}

// The system's app theme, as the Settings app changes it, with the broadcast that follows.
void system_theme(const Json& step) {
  // The registry value says "light", so a dark step writes 0. It is the account's own setting and
  // stays until something writes it again. The value must be in place before the broadcast, which
  // makes windows read it.
  const DWORD light = step.value("dark", false) ? 0 : 1;
  ::RegSetKeyValueW(HKEY_CURRENT_USER,
                    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                    L"AppsUseLightTheme", REG_DWORD, &light, sizeof light);
  ::SendMessageW(Session::get().parent, WM_SETTINGCHANGE, 0,
                 reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  then();
}

void wait(const Json& step, ULONGLONG deadline) {
  Session& session = Session::get();
  if (!step.contains("for")) {
    session.after(step.value("ms", 100), then);
    return;
  }
  // Tried before the deadline, so a match that is there at the last poll still counts.
  if (session.seen(step["for"], 0, step.value("count", 1))) {
    then();
  } else if (::GetTickCount64() > deadline) {
    // Running out of time is recorded and does not stop the scenario; the steps after it are still
    // played.
    session.write({{"event", "wait_timed_out"}, {"for", step["for"]}});
    then();
  } else {
    session.after(20, [step, deadline] { wait(step, deadline); });
  }
}

// After Close only waits make sense: for what the browser does once closed.
bool session_closed_for(const std::string& kind) {
  // True means the step is already dealt with: its skip is written and then() called, so the
  // caller must return without another then(). A view that does not exist yet counts as closed as
  // well. The step functions rely on this test, since several use world().view without checking
  // it.
  if (kind == "wait" || (!Session::get().closed && world().view != nullptr)) return false;
  Session::get().write({{"event", "step_skipped"}, {"note", "the web view is closed"}});
  then();
  return true;
}

void next_step() {
  Session& session = Session::get();
  const auto& steps = session.steps();
  // Nothing is posted after the last step, and that is what ends the chain.
  if (next_index >= steps.size()) {
    session.write({{"event", "scenario_end"}});
    return;
  }
  // A copy, because the index is added to it. It is written before it is played, so the transcript
  // shows each step ahead of the events it causes.
  Json step = steps[next_index];
  step["index"] = next_index++;
  session.write(step);
  const std::string kind = step["step"];
  if (session_closed_for(kind)) return;
  if (kind == "navigation") {
    navigation(step);
  } else if (kind == "navigation_starting") {
    navigation_starting(step);
  } else if (kind == "message") {
    message(step);
  } else if (kind == "new_window") {
    new_window(step);
  } else if (kind == "download") {
    download(step);
  } else if (kind == "process_failed") {
    process_failed(step);
  } else if (kind == "window") {
    window(step);
  } else if (kind == "window_rect") {
    window_rect(step);
  } else if (kind == "context_menu") {
    context_menu(step);
  } else if (kind == "system_theme") {
    system_theme(step);
  } else if (kind == "wait") {
    // The deadline is fixed once here and handed from poll to poll; working it out again in wait()
    // would push it away for ever.
    wait(step, ::GetTickCount64() + step.value("timeout_ms", 10000));
  } else {
    // An unknown step is recorded and passed over, so that it cannot stall the rest.
    session.write({{"event", "step_skipped"}, {"note", "unknown step"}});
    then();
  }
}

}  // namespace

// exchange() returns the old flag, so calls after the first do nothing; a second chain would share
// next_index and mix its steps with the first. The first step is posted, not played inside the
// caller.
void start_scenario() {
  if (std::exchange(scenario_started, true)) return;
  then();
}

// Engine mode's way in. It swaps after_step for done, so the same step functions end by posting
// done and not next_step(). The swap must come first, as even a skipped step calls then(). One
// done must have come before the next step is played: a wait still polling would otherwise finish
// with the later step's done.
void play_step(Json step, std::function<void()> done) {
  after_step = std::move(done);
  Session::get().write(step);
  const std::string kind = step.value("step", "");
  if (session_closed_for(kind)) return;
  if (kind == "window") {
    window(step);
  } else if (kind == "window_rect") {
    window_rect(step);
  } else if (kind == "system_theme") {
    system_theme(step);
  } else if (kind == "wait") {
    wait(step, ::GetTickCount64() + step.value("timeout_ms", 10000));
  } else {
    // The page's own events come from the browser, never from a test's step.
    Session::get().write({{"event", "step_skipped"}, {"note", "not a step of engine mode"}});
    then();
  }
}

// Raises the event for the top or a sub frame and reads the cancel flag as soon as raise()
// returns, since this event offers no deferral. The view must exist. The line is written after the
// handlers, so whatever they write stands before it.
bool navigation_cancelled(const std::wstring& uri, bool top_frame) {
  View* view = world().view;
  Ref<NavigationArgs> args(new NavigationArgs(uri));
  auto* raw = static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get());
  if (top_frame) {
    view->navigation_starting.raise("NavigationStarting", static_cast<ICoreWebView2*>(view), raw);
  } else {
    view->frame_navigation_starting.raise("FrameNavigationStarting",
                                          static_cast<ICoreWebView2*>(view), raw);
  }
  Session::get().write({{"event", "NavigationStarting"},
                        {"uri", utf8(uri.c_str())},
                        {"frame", top_frame ? "top" : "sub"},
                        {"cancel", args->cancel != FALSE}});
  return args->cancel != FALSE;
}

void raise_web_message(const std::string& source, const std::string& json, bool top_frame) {
  View* view = world().view;
  // With exceptions off, text that is not JSON becomes a discarded value, which is not a string;
  // the handlers then still get the text unchanged.
  const Json value = Json::parse(json, nullptr, false);
  const bool is_string = value.is_string();
  // ICoreWebView2's own event carries the top frame's messages only.
  if (top_frame) {
    Ref<MessageArgs> args(new MessageArgs(wide(source), wide(json), is_string,
                                          is_string ? wide(value.get<std::string>()) : L""));
    view->web_message.raise("WebMessageReceived", static_cast<ICoreWebView2*>(view),
                            static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
  }
  // Messages of a sub frame are recorded too, but as not delivered, and so are those of the top
  // frame while no handler is registered.
  Session::get().write({{"event", "WebMessageReceived"},
                        {"source", source},
                        {"top_frame", top_frame},
                        {"string", is_string},
                        {"delivered", top_frame && !view->web_message.empty()}});
}

// The outcome reaches decided() through args->then(), after its line is written. An event nobody
// handled is recorded as "opened", the browser's own answer to it.
void raise_new_window(const std::string& uri, std::function<void(bool handled)> decided) {
  View* view = world().view;
  Ref<NewWindowArgs> args(new NewWindowArgs(wide(uri)));
  view->new_window.raise("NewWindowRequested", static_cast<ICoreWebView2*>(view),
                         static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
  args->then([args, uri, decided = std::move(decided)] {
    Session::get().write({{"event", "NewWindowRequested"},
                          {"uri", uri},
                          {"handled", args->handled != FALSE},
                          {"opened", args->handled == FALSE}});
    decided(args->handled != FALSE);
  });
}

std::wstring downloads_folder() {
  PWSTR folder = nullptr;
  std::wstring path;
  // The string is freed below whether or not the call succeeds, as the shell API asks;
  // CoTaskMemFree accepts null. On failure the path stays empty.
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &folder))) path = folder;
  ::CoTaskMemFree(folder);
  return path;
}

// decided() gets the final path, or null for a cancelled download, and returns keys that are
// merged into the "download" line. done() comes after that line is written.
void raise_download(const std::wstring& suggested,
                    std::function<Json(const std::wstring* path)> decided,
                    std::function<void()> done) {
  View* view = world().view;
  Ref<DownloadArgs> args(new DownloadArgs(suggested));
  view->download_starting.raise("DownloadStarting", static_cast<ICoreWebView2*>(view),
                                static_cast<ICoreWebView2DownloadStartingEventArgs*>(args.get()));
  args->then([args, suggested, decided = std::move(decided), done = std::move(done)] {
    Json line{{"event", "download"}, {"suggested", utf8(suggested.c_str())}};
    // The path is read from args and not from suggested, because a handler may have put another in
    // its place.
    if (args->cancel) {
      line["cancelled"] = true;
      line.update(decided(nullptr));
    } else {
      line["saved"] = utf8(args->path.c_str());
      line.update(decided(&args->path));
    }
    Session::get().write(line);
    done();
  });
}

void raise_process_failed(const std::string& name) {
  View* view = world().view;
  static const std::map<std::string, COREWEBVIEW2_PROCESS_FAILED_KIND> kKinds = {
      {"browser_process_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
      {"render_process_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
      {"render_process_unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
      {"frame_render_process_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
      {"gpu_process_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
  };
  // A name outside the table is noted and raises nothing.
  auto kind = kKinds.find(name);
  if (kind == kKinds.end()) {
    Session::get().write({{"event", "ProcessFailed"}, {"note", "unknown kind"}});
    return;
  }
  if (kind->second == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // The web view moves to Closed by itself, and the browser's child window goes with its
    // process; the environment hears BrowserProcessExited once the rest have followed.
    Session::get().closed = true;
    if (Controller* controller = world().controller) {
      controller->destroy_host(Controller::HostEnd::ProcessEnded);
    }
    browser_process_failed();
    if (Environment* environment = world().environment) {
      // The reference keeps the environment alive until the timer fires, even if the shell
      // releases its own in the meantime.
      Ref<Environment> keep = Ref<Environment>::borrowed(environment);
      Session::get().after(kBrowserExitDelayMs, [keep] {
        keep->browser_process_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
      });
    }
  }
  // Raised after the session is marked closed, so a handler that calls into the dead view gets the
  // answers Session::enter() gives after Close.
  Ref<FailedArgs> args(new FailedArgs(kind->second));
  view->process_failed.raise("ProcessFailed", static_cast<ICoreWebView2*>(view),
                             static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
  Session::get().write({{"event", "ProcessFailed"}, {"kind", kind->first}});
}

}  // namespace wv2double
