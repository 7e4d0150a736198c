/*
 * Gives a test temporary state that undoes itself, plus helpers for small files. Both guard types
 * act in the constructor and undo it in the destructor, so cleanup also runs when a test leaves
 * early. The helpers handle whole files in binary mode, and the waiting reader polls through the
 * plain reader until a full line has arrived.
 */
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace hub::testing {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // The old text is copied before setenv or unsetenv below can invalidate the pointer. If the
    // variable was unset, old_ stays empty and the destructor unsets it again.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A real folder for one test, removed afterwards.
struct TempDir {
  TempDir() {
    std::random_device random;
    path = std::filesystem::temp_directory_path() /
           ("hub-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline void write_script(const std::filesystem::path& path, const std::string& text) {
  write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Detached programs write their record a moment after the launch returns.
inline std::string wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 200; ++i) {
    std::string text = read_file(path);
    // A final newline marks a complete record. Missing, empty or half-written files are polled
    // again, 200 times 20 ms, so about 4 seconds at most.
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return read_file(path);
}

}  // namespace hub::testing
