/*
 * Runs one command-line tool as a child process and waits for it to end. Its output goes to a log
 * file, which is read back only on failure to give the error its detail.
 */
#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "files.h"

extern char** environ;

namespace devservices {

Result<void> run_tool(const std::vector<std::string>& argv, const std::filesystem::path& log_file) {
  std::vector<char*> args;
  // The pointers lead into the caller's strings, which stay alive throughout the call. argv needs
  // at least the tool's name.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Must follow the open of descriptor 1. Sharing one open file also shares its offset, so output
  // and errors do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The server blocks its stop signals for sigwait; tools must not inherit that.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (spawned != 0) return fail("cannot start " + argv[0] + ": " + std::strerror(spawned));

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool killed by a signal did not exit in this sense and counts as failed.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  auto log = read_file(log_file).value_or("");
  if (log.size() > 2000) log = log.substr(log.size() - 2000);
  return fail(argv[0] + " failed (see " + log_file.string() + "):\n" + log);
}

}  // namespace devservices
