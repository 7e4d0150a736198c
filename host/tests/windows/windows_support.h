#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Real folders, environment and child processes for the Windows tests.
namespace hub::testing {

class WindowsTempDir {
 public:
  WindowsTempDir() {
    std::random_device random;
    path = std::filesystem::temp_directory_path() /
           (L"hub-test-" + std::to_wstring(random()) + std::to_wstring(random()));
    std::filesystem::create_directories(path);
  }
  ~WindowsTempDir() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
  WindowsTempDir(const WindowsTempDir&) = delete;
  WindowsTempDir& operator=(const WindowsTempDir&) = delete;
  std::filesystem::path path;
};

// Sets a variable of this process's environment for one test and puts the old value back.
class ScopedWindowsEnv {
 public:
  ScopedWindowsEnv(std::wstring name, const std::optional<std::wstring>& value)
      : name_(std::move(name)) {
    wchar_t old[32768];
    DWORD length = ::GetEnvironmentVariableW(name_.c_str(), old, 32768);
    if (length > 0 && length < 32768) old_ = std::wstring(old, length);
    ::SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
  }
  ~ScopedWindowsEnv() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  ScopedWindowsEnv(const ScopedWindowsEnv&) = delete;
  ScopedWindowsEnv& operator=(const ScopedWindowsEnv&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

inline std::filesystem::path own_folder() {
  wchar_t path[MAX_PATH * 4];
  DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return std::filesystem::path(std::wstring(path, length)).parent_path();
}

// The argv recorder built beside the tests (argv_recorder.cpp).
inline std::filesystem::path argv_recorder() {
  return own_folder() / L"hub_test_argv_recorder.exe";
}

// The program that ends with the code HUB_TEST_EXIT_CODE names (fixtures/exit_code_program.c).
inline std::filesystem::path exit_code_program() {
  return own_folder() / L"hub_test_exit_code.exe";
}

struct Record {
  std::string command_line;
  std::vector<std::string> arguments;
};

// Waits for a started program's record: the file appears whole once the program is done.
// Nothing when it has not appeared after a generous bound.
inline std::optional<Record> wait_for_record(const std::filesystem::path& file) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(file, std::ios::binary);
  Record record;
  std::getline(in, record.command_line);
  for (std::string line; std::getline(in, line);) record.arguments.push_back(line);
  return record;
}

}  // namespace hub::testing
