// WebView2Loader.dll's two functions that the shell looks up, and the edges of the process the
// double stands in for: the system's modal calls, which a test run must not show or start.
// shellapi.h needs the types of windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "browser_process.h"
#include "engine.h"
#include "imports.h"
#include "objects.h"

namespace wv2double {
namespace {

// A modal call runs a message loop of its own, as MessageBox and ShellExecute can.
void pump_as_modal() {
  MSG message;
  // Takes at most 32 messages and stops when the queue is empty, so it neither waits for input nor
  // spins on a window that keeps posting to itself. The null window covers all windows of this
  // thread.
  for (int i = 0; i < 32 && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
    // The quit message has already been removed from the queue. It is posted again with its exit
    // code, or the program's main loop would never see it.
    if (message.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

decltype(&::CoTaskMemFree) real_free = nullptr;

// Answers IDOK whatever buttons the type asks for, so a yes-or-no question gets neither of its own
// answers.
int WINAPI message_box(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  Session::get().enter("MessageBoxW",
                       {{"text", utf8(text)}, {"caption", utf8(caption)}, {"type", type}},
                       Target::Environment);
  pump_as_modal();
  return IDOK;
}

decltype(&::ShellExecuteW) real_shell_execute = nullptr;
decltype(&::ShellExecuteExW) real_shell_execute_ex = nullptr;

// What the browser would open (a web address) is only recorded; in engine mode everything else,
// an installer started elevated, really starts.
bool really_starts(LPCWSTR file) {
  const std::string name = utf8(file);
  return engine_mode() && !name.starts_with("https:") && !name.starts_with("http:");
}

HINSTANCE WINAPI shell_execute(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                               LPCWSTR folder, INT show) {
  Session::get().enter(
      "ShellExecuteW",
      {{"verb", utf8(verb)}, {"file", utf8(file)}, {"parameters", utf8(parameters)}},
      Target::System);
  if (really_starts(file)) return real_shell_execute(window, verb, file, parameters, folder, show);
  pump_as_modal();
  return reinterpret_cast<HINSTANCE>(42);
}

BOOL WINAPI shell_execute_ex(SHELLEXECUTEINFOW* info) {
  Session::get().enter("ShellExecuteExW",
                       {{"verb", utf8(info->lpVerb)},
                        {"file", utf8(info->lpFile)},
                        {"parameters", utf8(info->lpParameters)}},
                       Target::System);
  // Installers really run in the prefix; Wine asks no consent.
  if (really_starts(info->lpFile)) return real_shell_execute_ex(info);
  pump_as_modal();
  info->hInstApp = reinterpret_cast<HINSTANCE>(42);
  info->hProcess = nullptr;
  return TRUE;
}

using DwmSetWindowAttributeFunction = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
DwmSetWindowAttributeFunction real_dwm_set = nullptr;

// The title bar's theme: recorded, then passed on.
HRESULT WINAPI dwm_set_window_attribute(HWND hwnd, DWORD attribute, LPCVOID value, DWORD size) {
  Json args{{"attribute", attribute}};
  // The value is logged when it has the size of a DWORD, as the dark mode flag does. Attributes of
  // other sizes are logged by number alone.
  if (value != nullptr && size == sizeof(DWORD)) args["value"] = *static_cast<const DWORD*>(value);
  Session::get().enter("DwmSetWindowAttribute", args, Target::Environment);
  return real_dwm_set ? real_dwm_set(hwnd, attribute, value, size) : S_OK;
}

void WINAPI task_memory_free(void* pointer) {
  // The session hears of the pointer before it is freed. Afterwards the allocator may give the
  // same address to a new string, which would then be taken for the freed one.
  Session::get().freed(pointer);
  real_free(pointer);
}

// Also tells DllMain whether there is a session to close.
bool started = false;

// The shell's top-level window on this thread (the double's own loop window is message-only).
HWND shell_window() {
  HWND found = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND hwnd, LPARAM out) -> BOOL {
        *reinterpret_cast<HWND*>(out) = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Whether the Hub runs elevated: it never should, whoever started it.
bool elevated() {
  HANDLE token = nullptr;
  // A token that cannot be opened or queried is reported as not elevated.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool got =
      ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  ::CloseHandle(token);
  return got && elevation.TokenIsElevated != 0;
}

void start() {
  if (std::exchange(started, true)) return;
  Session& session = Session::get();
  session.load();
  session.write(
      {{"event", "loaded"}, {"process", session.process_index()}, {"elevated", elevated()}});
  HMODULE program = ::GetModuleHandleW(nullptr);
  replace_import(program, "user32.dll", "MessageBoxW", reinterpret_cast<void*>(&message_box));
  real_shell_execute = &::ShellExecuteW;
  replace_import(program, "shell32.dll", "ShellExecuteW", reinterpret_cast<void*>(&shell_execute));
  real_shell_execute_ex = &::ShellExecuteExW;
  replace_import(program, "shell32.dll", "ShellExecuteExW",
                 reinterpret_cast<void*>(&shell_execute_ex));
  real_dwm_set = reinterpret_cast<DwmSetWindowAttributeFunction>(reinterpret_cast<void*>(
      ::GetProcAddress(::LoadLibraryW(L"dwmapi.dll"), "DwmSetWindowAttribute")));
  replace_import(program, "dwmapi.dll", "DwmSetWindowAttribute",
                 reinterpret_cast<void*>(&dwm_set_window_attribute));
  real_free = &::CoTaskMemFree;
  replace_import(program, "ole32.dll", "CoTaskMemFree", reinterpret_cast<void*>(&task_memory_free));
}

}  // namespace
}  // namespace wv2double

using namespace wv2double;

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  start();
  Session::get().enter("GetAvailableCoreWebView2BrowserVersionString", Json::object(),
                       Target::Environment);
  if (version == nullptr) return E_POINTER;
  *version = Session::get().give_string(runtime_version());
  return S_OK;
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  start();
  Session& session = Session::get();
  session.bind_thread();
  session.enter("CreateCoreWebView2EnvironmentWithOptions",
                {{"user_data_folder", utf8(user_data_folder)}}, Target::Environment);
  const Json* setting = session.setting("environment");
  if (setting != nullptr && setting->value("at", "") == "call") return hresult(*setting);
  if (handler == nullptr) return E_INVALIDARG;
  if (user_data_folder != nullptr) browser_process_started(user_data_folder);
  std::string unreached;
  if (engine_mode()) unreached = engine_connect();
  if (!unreached.empty()) session.fault("engine", unreached);
  auto completion =
      Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::borrowed(handler);
  if (setting != nullptr && setting->value("closed_first", false)) {
    // The user closes the window while the browser process starts.
    close_before_completion(shell_window());
  }
  session.post([completion, setting, unreached] {
    HRESULT result = setting != nullptr ? hresult(*setting) : S_OK;
    if (!unreached.empty()) result = E_FAIL;
    if (engine_mode() && browser_process_has_failed()) {
      // The relay starts one browser: after its end no new one can be had.
      Session::get().write({{"event", "environment"}, {"note", "the relay's browser has ended"}});
      result = E_FAIL;
    }
    Ref<Environment> environment;
    if (SUCCEEDED(result)) {
      environment = Ref<Environment>(new Environment());
      world().environment = environment.get();
      world().environment_held = environment;
    }
    Session::get().write(
        {{"completion", "CreateCoreWebView2EnvironmentWithOptions"}, {"hresult", result}});
    Session::InHandler guard("CreateCoreWebView2EnvironmentWithOptions completion");
    completion->Invoke(result, environment.get());
  });
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // A process that loaded the DLL without calling an export has nothing to report.
  if (reason == DLL_PROCESS_DETACH && started) {
    // Does nothing if the browser's exit was already seen, as the marker is then gone.
    browser_process_orphaned();
    const std::size_t kept = Session::get().strings_kept();
    Session::get().write({{"event", "unloaded"}, {"strings_not_freed", kept}});
    if (kept > 0) {
      Session::get().fault("strings", "strings handed out were not freed with CoTaskMemFree");
    }
  }
  return TRUE;
}
