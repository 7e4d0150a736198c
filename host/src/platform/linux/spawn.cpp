/*
 * Starts other programs by fork and exec, in three ways: detached, waited for, or watched with the
 * option to stop them. Each builds its argument and environment lists before forking, then learns
 * through a close-on-exec pipe whether exec worked: a successful exec closes the write end and the
 * parent reads nothing, while a failed one sends its errno. The parent has to close its own write
 * end before reading, or the read would never see the end. on_path stands apart and tells whether
 * a program can be found at all.
 */
#include "platform/linux/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "platform/platform.h"

namespace hub::platform::linux_impl {

bool on_path(const std::string& program) {
  auto path = env("PATH").value_or("/usr/bin:/bin");
  std::size_t start = 0;
  // The bound includes the size itself, so a trailing colon still yields its empty entry, which
  // stands for the current folder: for "/bin:" the second round starts at 5, the size, and tries
  // ".".
  while (start <= path.size()) {
    auto end = path.find(':', start);
    auto dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    // Folders pass the X_OK test as well when they can be searched, so they are ruled out
    // separately.
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
      return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

namespace {

// This process's environment with `extra` ("NAME=value") in place of entries of those names.
// Built before a fork: the child of a threaded process may not allocate. The pointers live as
// long as `extra` and the environment.
std::vector<char*> environment_with(const std::vector<std::string>& extra) {
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view name(*entry, std::string_view(*entry).find('='));
    bool replaced = false;
    for (const auto& value : extra) {
      // The "=" must follow the name directly: an extra "PATHS=x" starts with "PATH" but does not
      // replace "PATH=/bin", as its fifth character is "S".
      replaced = replaced || (value.starts_with(name) && value.size() > name.size() &&
                              value[name.size()] == '=');
    }
    if (!replaced) environment.push_back(*entry);
  }
  for (const auto& value : extra) environment.push_back(const_cast<char*>(value.c_str()));
  environment.push_back(nullptr);
  return environment;
}

// The pointers borrow from argv, which must outlive the list. exec needs the closing null, and
// args[0] is the program to run, so argv may not be empty.
std::vector<char*> argument_list(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

}  // namespace

// Forks twice: the middle process exits at once and is reaped here, so the program is no child of
// this process and leaves no zombie for it to collect. Returns 0 once the program has started,
// whatever becomes of it later.
int spawn_detached(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extra_environment) {
  std::vector<char*> args = argument_list(argv);
  std::vector<char*> environment = environment_with(extra_environment);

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
    // Covers both the middle process after a good fork and a failed fork, which it tells the
    // parent through exit status 1.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, STDIN_FILENO);
    }
    ::execvpe(args[0], args.data(), environment.data());
    int error = errno;
    [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  // This wait is short, as the middle process never waits for the program.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == sizeof error) return error;
  // No report and a failed middle process mean that the second fork did not happen, so there was
  // no exec to report on.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ECHILD;
  return 0;
}

// Blocks until the program ends, but returns only whether it started: its exit status is dropped,
// so a caller that needs it must get it another way.
int spawn_and_wait(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extra_environment) {
  std::vector<char*> args = argument_list(argv);
  std::vector<char*> environment = environment_with(extra_environment);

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
  do {
    // Returns as soon as exec succeeds or fails; the wait for the program's end comes after it.
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return got == sizeof error ? error : 0;
}

// Runs keep_going on the calling thread between checks, so a slow one delays noticing that the
// program has ended. When it returns false, the whole process group is killed.
WatchedChild spawn_and_watch(const std::vector<std::string>& argv,
                             const std::vector<std::string>& extra_environment,
                             const std::function<bool()>& keep_going) {
  std::vector<char*> args = argument_list(argv);
  std::vector<char*> environment = environment_with(extra_environment);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {.start_error = errno};
  pid_t child = ::fork();
  if (child < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return {.start_error = error};
  }
  if (child == 0) {
    // Its own group, so stopping it reaches what it started too.
    ::setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
    }
    ::execvpe(args[0], args.data(), environment.data());
    int error = errno;
    [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  // Set from both sides: whichever runs first, the group exists before it is signalled.
  ::setpgid(child, child);
  ::close(report[1]);
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  if (got == sizeof error) {
    // The child is about to exit after its report; reaping it here keeps it from staying a zombie.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {.start_error = error};
  }
  constexpr timespec kTick{.tv_sec = 0, .tv_nsec = 100'000'000};
  for (;;) {
    // WNOHANG gives 0 while the child still runs, which leads on to keep_going and a sleep of a
    // tenth of a second.
    pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) return {.start_error = errno};
    if (!keep_going()) {
      ::kill(-child, SIGKILL);
      // A killed child still has to be reaped.
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return {.end = ChildEnd::Stopped};
    }
    ::nanosleep(&kTick, nullptr);
  }
  // The shell's convention for a death by signal: SIGKILL, 9, becomes 137. A program that exits
  // with 137 by itself looks the same.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {.end = ChildEnd::Exited, .exit_status = code};
}

}  // namespace hub::platform::linux_impl
