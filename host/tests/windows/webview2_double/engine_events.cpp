// What the browser behind the relay raised, as the runtime raises it to the shell's handlers,
// and the shell's answers sent back to hold or let go the browser's request.
// wincrypt.h needs the types of windows.h before it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <map>

#include "args.h"
#include "engine.h"
#include "responses.h"

namespace wv2double {
namespace {

std::string base64(const std::string& bytes) {
  if (bytes.empty()) return {};
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  // The first call, without a buffer, gives the length including the terminating null; the second
  // sets it to the characters written without that null, and the resize cuts it off. Three bytes
  // ask for 5 and end as 4.
  DWORD size = 0;
  ::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size);
  std::string text(size, '\0');
  ::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, text.data(), &size);
  text.resize(size);
  return text;
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(const std::string& type) {
  static const std::map<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> kContexts = {
      {"Document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
      {"Stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"Image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
      {"Media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
      {"Font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
      {"Script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
      {"XHR", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
      {"Fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
      {"TextTrack", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK},
      {"EventSource", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE},
      {"WebSocket", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET},
      {"Manifest", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST},
      {"SignedExchange", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE},
      {"Ping", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING},
      {"CSPViolationReport", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT},
  };
  auto found = kContexts.find(type);
  // The match is exact and case-sensitive; a type that is missing or not in the table becomes
  // OTHER rather than an error.
  return found == kContexts.end() ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER : found->second;
}

void let_go(const Json& event) {
  engine_send({{"op", "continue"}, {"request", event["request"]}});
}

// WebResourceRequested for a request one of the shell's filters takes; any other goes on to
// the network, as in the runtime.
void resource(const Json& event) {
  View* view = world().view;
  const std::string uri = event.value("uri", "");
  // No args object is made and no handler runs for an unfiltered request, but the transcript still
  // shows it as passed.
  if (!filtered(*view, wide(uri))) {
    Session::get().write({{"event", "request_passed"}, {"uri", uri}});
    let_go(event);
    return;
  }
  Ref<ResourceArgs> args(new ResourceArgs(wide(uri), wide(event.value("method", "GET")),
                                          context_of(event.value("type", ""))));
  view->resource_requested.raise(
      "WebResourceRequested", static_cast<ICoreWebView2*>(view),
      static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
  // The browser's request is answered only from this continuation, with either a continue or a
  // fulfill. It captures the args by reference count and the event and uri by value, so they stay
  // valid however late it runs.
  args->then([args, event, uri] {
    Json line{{"fetch", uri}, {"type", event.value("type", "")}};
    if (!args->response) {
      // Status 0 marks in the transcript that the shell gave no response; the request itself then
      // goes on to the network.
      line["status"] = 0;
      line["note"] = "no response set by the shell";
      Session::get().write(line);
      let_go(event);
      return;
    }
    const Response& response = *args->response.get();
    // The body is read once and used twice: the transcript gets its size and hash, while the relay
    // gets the bytes themselves. They go as base64 because a JSON string cannot carry arbitrary
    // bytes.
    const std::string body = read_all(response.content.get());
    line["status"] = response.status;
    line["content_type"] = header_value(response.headers, "Content-Type");
    line["bytes"] = body.size();
    line["sha256"] = sha256(body);
    Session::get().write(line);
    engine_send({{"op", "fulfill"},
                 {"request", event["request"]},
                 {"status", response.status},
                 {"reason", utf8(response.reason.c_str())},
                 {"headers", utf8(response.headers.c_str())},
                 {"body", base64(body)}});
  });
}

// A document's request: NavigationStarting (FrameNavigationStarting for a frame's) first,
// which may cancel it.
void navigation(const Json& event) {
  View* view = world().view;
  const std::wstring uri = wide(event.value("uri", ""));
  // An event that does not say which frame it is for counts as the top one.
  const bool top = event.value("top_frame", true);
  // A cancelled navigation ends here: the browser's request fails, the view keeps its old source
  // and WebResourceRequested is not raised for it.
  if (navigation_cancelled(uri, top)) {
    engine_send({{"op", "fail"}, {"request", event["request"]}});
    return;
  }
  if (top) {
    // Only the top document changes the view's source and is recorded as created. This is done
    // before the resource step, so a WebResourceRequested handler already finds the new source.
    view->source = uri;
    view->navigating.clear();
    // Scripts still waiting are not counted: with 3 added and 1 waiting, the document is recorded
    // with 2.
    Session::get().write({{"event", "document_created"},
                          {"uri", utf8(uri.c_str())},
                          {"bridge_scripts", view->scripts_added - view->scripts_waiting}});
  }
  // Documents of the top frame and of other frames both go through the same filters as any other
  // request.
  resource(event);
}

// chrome.webview.postMessage, as the page's frame sent it.
void message(const Json& event) {
  // The payload is passed on as JSON text, so the default is the text null and not an empty
  // string, which would not be valid JSON.
  raise_web_message(event.value("source", ""), event.value("json", "null"),
                    event.value("top_frame", true));
}

// Wine's own name for a file of the prefix: where the relay saves what the browser downloaded.
std::string unix_path(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  auto to_unix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  // Only Wine's kernel32 exports this function; elsewhere the lookup fails and the path comes back
  // empty.
  if (to_unix == nullptr) return {};
  char* name = to_unix(path.c_str());
  if (name == nullptr) return {};
  // Copied first, because Wine allocates the name on the process heap and the caller has to free
  // it there.
  std::string text = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text;
}

// A file the page saves: the shell's DownloadStarting decides where it goes, or that it does not.
void download(const Json& event) {
  const std::wstring suggested = downloads_folder() + L"\\" + wide(event.value("name", "download"));
  // Copied so that the callback can still name the download after the event is gone.
  const Json id = event["download"];
  raise_download(
      suggested,
      [id](const std::wstring* path) {
        Json answer{{"op", "download"}, {"download", id}};
        // A null path stands for a refused download: the relay then gets `cancel` and no path.
        // Otherwise it gets the path in Unix form.
        if (path == nullptr) {
          answer["cancel"] = true;
        } else {
          answer["path"] = unix_path(*path);
        }
        engine_send(answer);
        return Json::object();
      },
      [] {});
}

}  // namespace

// Runs on the environment's thread, where the relay's lines are posted. Records and steps are
// taken even after the web view has closed; the other kinds depend on `open`. Those that the
// browser waits on (request, new_window, download) are answered in either case, so that it is not
// left hanging, while the rest are simply dropped once closed.
void engine_event(const Json& event) {
  Session& session = Session::get();
  const std::string kind = event.value("event", "");
  if (kind == "record") {
    session.write(event["line"]);
    return;
  }
  if (kind == "step") {
    // Works on a copy, because the relay's step_id has to be set as the step's index. The same id
    // goes back in step_done once play_step calls its callback.
    Json step = event["step"];
    step["index"] = event["step_id"];
    play_step(step, [id = event["step_id"]] {
      engine_send({{"op", "step_done"}, {"step_id", id}});
    });
    return;
  }
  // What the browser does once the web view is closed reaches no handler.
  const bool open = !session.closed && world().view != nullptr;
  if (kind == "request") {
    if (!open) {
      // After closing, a request fails instead of going on to the network.
      engine_send({{"op", "fail"}, {"request", event["request"]}});
    } else if (event.value("document", false)) {
      navigation(event);
    } else {
      resource(event);
    }
  } else if (kind == "message" && open) {
    message(event);
  } else if (kind == "source" && open) {
    // Updates the stored source and the transcript only; no request is involved, so there is
    // nothing to send back.
    world().view->source = wide(event.value("uri", ""));
    session.write({{"event", "SourceChanged"}, {"uri", event.value("uri", "")}});
  } else if (kind == "new_window") {
    const Json id = event["window"];
    if (!open) {
      // With no handler left to ask, the window is reported as handled straight away.
      engine_send({{"op", "new_window"}, {"window", id}, {"handled", true}});
    } else {
      // The answer is sent from the callback, with the window's id captured by value, so it may
      // come after this function has returned.
      raise_new_window(event.value("uri", ""), [id](bool handled) {
        engine_send({{"op", "new_window"}, {"window", id}, {"handled", handled}});
      });
    }
  } else if (kind == "download") {
    if (open) {
      download(event);
    } else {
      engine_send({{"op", "download"}, {"download", event["download"]}, {"cancel", true}});
    }
  } else if (kind == "crashed" && open) {
    raise_process_failed("render_process_exited");
  } else if (kind == "browser_exited" && open) {
    raise_process_failed("browser_process_exited");
  }
}

}  // namespace wv2double
