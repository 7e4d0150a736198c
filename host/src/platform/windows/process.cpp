#include <process.h>
#include <windows.h>
// shellapi.h needs the types windows.h brings.
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/command_line.h"
#include "platform/windows/text.h"

namespace hub::platform {
namespace {

using windows_impl::append_argument;

struct ThreadStart {
  void (*work)(void*);
  void* context;
};

unsigned __stdcall thread_main(void* data) {
  auto* start = static_cast<ThreadStart*>(data);
  start->work(start->context);
  return 0;
}

}  // namespace

std::filesystem::path own_executable() {
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    DWORD length =
        ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) return {};
    if (length < program.size()) {
      program.resize(length);
      return program;
    }
    program.resize(program.size() * 2);
  }
}

// Windows has no exec: start the new instance, then end this one. The arguments are taken as
// Windows gave them, in UTF-16, rather than from `argv`, whose narrow copies may have lost
// characters outside the ANSI code page.
void exec_self(std::span<const std::string> /*argv*/) {
  std::wstring program = own_executable().native();
  if (program.empty()) return;
  std::wstring line;
  append_argument(line, program);
  int count = 0;
  if (LPWSTR* own = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) append_argument(line, own[i]);
    ::LocalFree(own);
  }
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  ::ExitProcess(0);
}

bool run_on_thread_with_stack(std::size_t stack_bytes, void (*work)(void*), void* context) {
  ThreadStart start{work, context};
  auto handle = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_main, &start,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return false;
  ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  return true;
}

// Windows keeps no zombies: an ended child needs no reaping.
void remember_children_for_next_image() {}
void reap_children_of_previous_image() {}

std::uint64_t process_id() {
  return ::GetCurrentProcessId();
}

bool process_running(std::uint64_t id) {
  if (id == 0 || id > MAXDWORD) return false;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  // Refused: it runs, under someone else.
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

}  // namespace hub::platform
