/*
 * Holds what the double shares across the process: the scenario's settings and steps, the
 * transcript, and a message-only window that runs deferred work. load() reads the part of the
 * scenario meant for this process, and bind_thread() makes the window, so it has to come before
 * post() and after(). API calls pass through enter(), which counts and records them, may answer a
 * scripted failure, and reports broken rules as faults. While an InHandler lives, posted work and
 * timers are held back. write() also keeps its lines in memory, where seen() looks for them.
 */
#include "session.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace wv2double {
namespace {

// kWork carries a std::function on the heap in lparam, owned by whoever takes the message; kProbe
// carries nothing.
constexpr UINT kWork = WM_APP + 0x2a0;
constexpr UINT kProbe = WM_APP + 0x2a1;
constexpr wchar_t kLoopClass[] = L"WebView2DoubleLoop";

std::wstring environment(const wchar_t* name) {
  wchar_t value[2048];
  DWORD length = ::GetEnvironmentVariableW(name, value, 2048);
  // Empty stands for unset as well as for a value too long for the buffer; up to 2047 characters
  // fit.
  return length > 0 && length < 2048 ? std::wstring(value, length) : std::wstring();
}

}  // namespace

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The size counts the terminating null: "ab" needs 3, so the string gets 2 and the null lands on
  // its own terminator.
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

// A pattern needs to name only the keys it cares about, at any depth of objects: {"a":1} matches
// {"a":1,"b":2}. Arrays and plain values must be equal.
bool matches(const Json& line, const Json& pattern) {
  if (pattern.is_object()) {
    if (!line.is_object()) return false;
    for (const auto& [key, value] : pattern.items()) {
      auto found = line.find(key);
      if (found == line.end() || !matches(*found, value)) return false;
    }
    return true;
  }
  if (pattern.is_string() && line.is_string()) {
    const auto& want = pattern.get_ref<const std::string&>();
    const auto& have = line.get_ref<const std::string&>();
    // A leading star compares the end only: "*.js" matches "app.js".
    if (want.starts_with('*')) return have.ends_with(want.substr(1));
  }
  return line == pattern;
}

HRESULT hresult(const Json& step) {
  const Json& value = step.contains("hresult") ? step["hresult"] : Json("E_FAIL");
  // Read as a long long because a code such as 0x80004005 is above the int range when written as a
  // positive number; the cast turns it into the negative HRESULT.
  if (value.is_number()) return static_cast<HRESULT>(value.get<long long>());
  const std::string name = value.is_string() ? value.get<std::string>() : "";
  if (name == "E_ACCESSDENIED") return E_ACCESSDENIED;
  if (name == "ERROR_INVALID_STATE") return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  if (name == "ERROR_FILE_NOT_FOUND") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (name == "E_INVALIDARG") return E_INVALIDARG;
  if (name == "S_OK") return S_OK;
  if (name == "E_ABORT") return E_ABORT;
  return E_FAIL;
}

Session& Session::get() {
  static Session* session = new Session();  // never destroyed: DLL_PROCESS_DETACH still writes
  return *session;
}

void Session::load() {
  std::lock_guard lock(mutex_);
  if (transcript_ != INVALID_HANDLE_VALUE) return;
  const std::wstring transcript = environment(L"HUB_WEBVIEW2_DOUBLE_TRANSCRIPT");
  const std::wstring scenario = environment(L"HUB_WEBVIEW2_DOUBLE_SCENARIO");
  // A restarted Hub appends; it plays the scenario's part for its turn.
  if (!transcript.empty()) {
    std::ifstream earlier{std::filesystem::path(transcript)};
    for (std::string line; std::getline(earlier, line);) {
      // Each earlier "loaded" line stands for a process that ran before this one. The count picks
      // the part to play, as parts are separated by "next_process" lines.
      Json parsed = Json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.value("event", "") == "loaded") ++process_;
    }
    // Append access puts each write at the end of the file, so processes that share the transcript
    // do not overwrite one another.
    transcript_ =
        ::CreateFileW(transcript.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  std::ifstream lines{std::filesystem::path(scenario)};
  int part = 0;
  for (std::string line; std::getline(lines, line);) {
    Json step = Json::parse(line, nullptr, false);
    if (!step.is_object() || !step.contains("step")) continue;  // expectations are the checker's
    if (step["step"] == "next_process") {
      ++part;
    } else if (part == process_) {
      static const std::set<std::string> kSettings = {"environment", "controller", "runner",
                                                      "runtime", "fails"};
      (kSettings.contains(step["step"].get<std::string>()) ? settings_ : steps_).push_back(step);
    }
  }
}

// The first match wins. The pointer leads into settings_, so it holds only as long as that list is
// unchanged.
const Json* Session::setting(const std::string& step) const {
  for (const auto& line : settings_) {
    if (line["step"] == step) return &line;
  }
  return nullptr;
}

// A "fails" setting: the call answers its HRESULT from its "nth" time on (the first unless
// given), as the runtime's calls do for an address they cannot take or once the browser
// process is gone.
HRESULT Session::scripted_failure(const std::string& call, int count) const {
  for (const auto& line : settings_) {
    if (line["step"] == "fails" && line.value("call", "") == call &&
        count >= line.value("nth", 1)) {
      return hresult(line);
    }
  }
  return S_OK;
}

void Session::write(Json line) {
  // Invalid UTF-8 is replaced, where dump() would otherwise throw. The text is made before the
  // line is moved into written_.
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  // try_lock: at process end another thread may have died holding it.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return;
  written_.push_back(std::move(line));
  // Without a transcript file the line is still kept in memory, so waits work all the same.
  if (transcript_ == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  ::WriteFile(transcript_, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

void Session::fault(const std::string& rule, const std::string& detail) {
  write({{"fault", rule}, {"detail", detail}});
}

HRESULT not_implemented(const char* method) {
  Session::get().fault("not_implemented", std::string("the double does not implement ") + method);
  return E_NOTIMPL;
}

int Session::new_controller() {
  closed = false;
  return ++controller_;
}

// The call is recorded before its faults, so they follow it in the transcript. A scripted failure
// returns ahead of the rule checks.
HRESULT Session::enter(const char* name, Json args, Target target, int controller) {
  args["call"] = name;
  const bool other_thread = thread_ != 0 && ::GetCurrentThreadId() != thread_;
  if (other_thread) args["thread"] = "other";
  int count = 0;
  {
    // The lock ends with this block because write() below tries for the same mutex.
    std::lock_guard lock(mutex_);
    count = ++calls_[name];
  }
  const HRESULT failure = scripted_failure(name, count);
  if (FAILED(failure)) args["failed"] = failure;
  write(args);
  if (FAILED(failure)) return failure;
  if (other_thread && target != Target::System) {
    fault("thread", std::string(name) + " was called on a thread other than the environment's");
  }
  // Controller 0 means the call belongs to none. Once new_controller() has given out 2, a call
  // through number 1 counts as made after Close, although closed is false again.
  const bool earlier = controller != 0 && controller != controller_;
  if ((closed || earlier) && target == Target::AfterClose) {
    fault("after_close", std::string(name) + " was called after the controller's Close");
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  return S_OK;
}

void Session::bind_thread() {
  // The first caller's thread becomes the environment's; it owns the window, so its message loop
  // runs the posted work.
  if (loop_ != nullptr) return;
  thread_ = ::GetCurrentThreadId();
  WNDCLASSEXW window_class{.cbSize = sizeof(WNDCLASSEXW)};
  window_class.lpfnWndProc = &Session::procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = kLoopClass;
  ::RegisterClassExW(&window_class);
  loop_ = ::CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            window_class.hInstance, nullptr);
}

void Session::post(std::function<void()> work) {
  ::PostMessageW(loop_, kWork, 0, reinterpret_cast<LPARAM>(new std::function<void()>(work)));
}

// For the thread that owns the window: timers_ has no lock, and SetTimer wants the window's own
// thread.
void Session::after(UINT milliseconds, std::function<void()> work) {
  UINT_PTR id = next_timer_++;
  timers_[id] = std::move(work);
  ::SetTimer(loop_, id, milliseconds, nullptr);
}

// Takes over the function from the message: it is deleted after it has run, or travels on in a new
// message while a handler is active.
void Session::run_posted(std::function<void()>* work) {
  if (handler_ != nullptr) {
    // Not run inside the handler: it comes round again once the handler has returned.
    ::PostMessageW(loop_, kWork, 0, reinterpret_cast<LPARAM>(work));
    return;
  }
  (*work)();
  delete work;
}

LRESULT CALLBACK Session::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Session& session = get();
  const bool ours = message == kWork || message == kProbe || message == WM_TIMER;
  if (ours && session.handler_ != nullptr && message != WM_TIMER) {
    static std::string reported;
    // Held-back work is posted again and again, so without this check one nested loop would fill
    // the transcript with the same fault.
    if (reported != session.handler_) {
      reported = session.handler_;
      session.fault("nested_loop",
                    std::string("a message loop ran inside the ") + session.handler_ + " handler");
    }
  }
  switch (message) {
    case kWork:
      session.run_posted(reinterpret_cast<std::function<void()>*>(lparam));
      return 0;
    // Nothing to do: its arrival while a handler is active has already been reported above.
    case kProbe:
      return 0;
    case WM_TIMER: {
      if (session.handler_ != nullptr) return 0;  // fires again
      ::KillTimer(hwnd, wparam);
      auto found = session.timers_.find(wparam);
      // A WM_TIMER already in the queue can still arrive after KillTimer, when its entry is gone.
      if (found == session.timers_.end()) return 0;
      // Taken out of the map before it runs, because the work may call after() itself, as a
      // polling wait does.
      auto work = std::move(found->second);
      session.timers_.erase(found);
      work();
      return 0;
    }
    default:
      return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// The probe makes a nested loop show even when no other work is queued. Only the pointer to the
// name is kept, so the name must outlive the handler.
Session::InHandler::InHandler(const char* name) {
  Session& session = get();
  session.handler_ = name;
  ::PostMessageW(session.loop_, kProbe, 0, 0);
}

Session::InHandler::~InHandler() {
  get().handler_ = nullptr;
}

// The receiver frees the string with CoTaskMemFree; it stays listed in strings_ until freed() is
// told. Null if memory runs out.
LPWSTR Session::give_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out == nullptr) return nullptr;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  std::lock_guard lock(mutex_);
  strings_.insert(out);
  return out;
}

void Session::freed(void* pointer) {
  std::lock_guard lock(mutex_);
  strings_.erase(pointer);
}

std::size_t Session::strings_kept() const {
  std::unique_lock lock(mutex_, std::try_to_lock);
  // Reports 0 rather than block when the mutex is held, which can happen at process end.
  return lock ? strings_.size() : 0;
}

bool Session::seen(const Json& pattern, std::size_t from, std::size_t count) const {
  std::lock_guard lock(mutex_);
  std::size_t found = 0;
  for (std::size_t i = from; i < written_.size(); ++i) {
    if (matches(written_[i], pattern) && ++found >= count) return true;
  }
  return false;
}

// The result can serve as "from" in seen(), to look only at lines written later.
std::size_t Session::lines() const {
  std::lock_guard lock(mutex_);
  return written_.size();
}

}  // namespace wv2double
