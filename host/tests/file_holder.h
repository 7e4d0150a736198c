#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// A running program named `name` (its first argument, as Wine names a Windows program) that
// has `file` mapped, as a host maps a plug-in it loaded. Ready once constructed; it ends when
// this is destroyed.
namespace hub::testing {

class FileHolder {
 public:
  FileHolder(const std::string& name, const std::filesystem::path& file) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::execl(FILE_HOLDER_PATH, name.c_str(), file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    char said[6] = {};
    std::size_t got = 0;
    while (got < sizeof said) {
      auto n = ::read(from_child[0], said + got, sizeof said - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(from_child[0]);
    ready_ = std::string(said, got) == "ready\n";
  }
  ~FileHolder() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool ready_ = false;
};

}  // namespace hub::testing
