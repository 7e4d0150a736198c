#pragma once

// The double's one state per process: the scenario it plays, the transcript it writes and the
// rules it holds the shell to.
#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "shell/windows/webview2.h"

namespace wv2double {

using Json = nlohmann::json;

std::string utf8(const wchar_t* text);
std::wstring wide(const std::string& text);

// What a call is made on: the environment stays usable after Close, the rest does not. The
// system's own calls that the double stands in for (the shell's program starts) may come from
// any thread, as a thread that waits on an installer makes them.
enum class Target { Environment, AfterClose, System };

class Session {
 public:
  static Session& get();

  // Scenario and transcript paths come from the runner's environment variables.
  void load();
  void write(Json line);
  void fault(const std::string& rule, const std::string& detail);
  // Logs the call and checks its thread; after Close, a call on anything but the environment
  // fails as it does with the runtime, and is a fault.
  // `controller` names the controller whose objects take the call (see new_controller).
  HRESULT enter(const char* name, Json args = Json::object(), Target target = Target::AfterClose,
                int controller = 0);
  // A new controller, open until Close or its browser process's end; objects of an earlier one
  // stay closed.
  int new_controller();

  // The environment's thread and its loop: completions and steps run from the message loop
  // of the thread that created the environment, never inside the call that asked.
  void bind_thread();
  void post(std::function<void()> work);
  void after(UINT milliseconds, std::function<void()> work);
  DWORD thread() const { return thread_; }

  // Event and completion handlers run inside this guard: a message of ours dispatched while it
  // holds means the handler ran a nested message loop.
  class InHandler {
   public:
    InHandler(const char* name);
    ~InHandler();
    InHandler(const InHandler&) = delete;
    InHandler& operator=(const InHandler&) = delete;
  };
  const char* handler() const { return handler_; }

  // Strings handed out with CoTaskMemAlloc, until the shell frees them.
  LPWSTR give_string(const std::wstring& text);
  void freed(void* pointer);
  std::size_t strings_kept() const;

  // Lines written so far, for waits on the transcript.
  bool seen(const Json& pattern, std::size_t from, std::size_t count = 1) const;
  std::size_t lines() const;

  // The scenario's lines for this process (a restarted Hub plays the part after "next_process").
  const std::vector<Json>& steps() const { return steps_; }
  const Json* setting(const std::string& step) const;
  int process_index() const { return process_; }

  // Whether the newest controller is closed.
  bool closed = false;
  HWND parent = nullptr;
  std::wstring user_data_folder;

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void run_posted(std::function<void()>* work);
  HRESULT scripted_failure(const std::string& call, int count) const;

  mutable std::mutex mutex_;
  HANDLE transcript_ = INVALID_HANDLE_VALUE;
  std::vector<Json> written_;
  std::vector<Json> steps_;
  std::vector<Json> settings_;
  int process_ = 0;
  DWORD thread_ = 0;
  int controller_ = 0;
  HWND loop_ = nullptr;
  const char* handler_ = nullptr;
  UINT_PTR next_timer_ = 1;
  std::map<UINT_PTR, std::function<void()>> timers_;
  std::set<void*> strings_;
  std::map<std::string, int> calls_;
};

// A scenario's "hresult": a name (E_ACCESSDENIED, E_FAIL, ERROR_INVALID_STATE, E_INVALIDARG)
// or a number.
HRESULT hresult(const Json& step);

// A slot of the SDK's interfaces that the double leaves out: a "not_implemented" fault naming
// `method` ("Interface::Method"), then E_NOTIMPL.
HRESULT not_implemented(const char* method);

// Matches when every member of pattern is in line with an equal value (objects recursively;
// a text starting with '*' matches by its ending).
bool matches(const Json& line, const Json& pattern);

}  // namespace wv2double
