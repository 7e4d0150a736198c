/*
 * Looks programs up on PATH and starts them with fork and exec, either cut loose from this process
 * or waited for. Both ways of starting learn of a failed exec alike: the forked side writes errno
 * into a close-on-exec pipe, so the parent reads either a whole int or end of file. Argument and
 * environment arrays are filled before the fork and point into strings the caller owns.
 */
#include "platform/linux/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/platform.h"

namespace hub::platform::linux_impl {

// An empty PATH entry stands for the current directory. The loop runs while start <= size so that
// a trailing one counts: "/usr/bin:" has size 9, its colon at 8 moves start to 9, and the empty
// rest is tried as ".".
bool on_path(const std::string& program) {
  auto path = env("PATH").value_or("/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find(':', start);
    auto dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    // X_OK also holds for a directory that may be searched, so directories are ruled out
    // separately.
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
      return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

int spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The grandchild reports a failed exec through a close-on-exec pipe: no bytes means the
  // program started.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  pid_t child = ::fork();
  if (child < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    // The middle process leaves at once, which orphans the grandchild and lets the parent's
    // waitpid return soon. _exit skips the exit handlers and stream buffers copied from the
    // parent.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, STDIN_FILENO);
    }
    ::execvp(args[0], args.data());
    int error = errno;
    [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == sizeof error) return error;
  // No errno came through, yet the middle process failed, as when its own fork did; ECHILD stands
  // for that.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ECHILD;
  return 0;
}

int spawn_and_wait(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extra_environment) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Built before the fork: the child of a threaded process may not allocate.
  std::vector<char*> environment;
  // Drops inherited entries that an extra one replaces: with "A=2" given, an inherited "A=1" goes.
  // Checking for '=' right after the name keeps "PATH" from matching "PATHEXT=x".
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view name(*entry, std::string_view(*entry).find('='));
    bool replaced = false;
    for (const auto& extra : extra_environment) {
      replaced = replaced || (extra.starts_with(name) && extra.size() > name.size() &&
                              extra[name.size()] == '=');
    }
    if (!replaced) environment.push_back(*entry);
  }
  for (const auto& extra : extra_environment)
    environment.push_back(const_cast<char*>(extra.c_str()));
  environment.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  pid_t child = ::fork();
  if (child < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (child == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    ::execvpe(args[0], args.data(), environment.data());
    int error = errno;
    [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t got = 0;
  // The read ends when exec closes the pipe, so it tells only whether the program started; the
  // waitpid after it lasts until the program has ended.
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return got == sizeof error ? error : 0;
}

}  // namespace hub::platform::linux_impl
