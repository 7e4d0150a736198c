/*
 * Finds yabridgectl on disk and runs it as a child process, collecting both output streams under
 * one deadline. run_tool opens two pipes, spawns the child, closes its own write ends, then polls
 * and drains until both streams end or time runs out. Only after that does it reap the child and
 * turn the wait status into a ToolRun.
 */
#include "daw_bridge/tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/platform.h"

extern char** environ;

namespace hub::daw_bridge {
namespace {

bool is_program(const std::filesystem::path& candidate) {
  std::error_code error;
  return std::filesystem::is_regular_file(candidate, error) &&
         ::access(candidate.c_str(), X_OK) == 0;
}

// Owns one descriptor and closes it when destroyed or replaced. Copying is off because two owners
// would close the same number twice, the second time perhaps hitting a descriptor opened since.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

ErrorOr<void> open_pipe(Pipe& pipe) {
  int ends[2];
  // With O_CLOEXEC the child keeps just the copies made by dup2. Without it, another process
  // spawned meanwhile could inherit a write end and hold the stream open.
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(Error::from_os(errno));
  pipe.read.reset(ends[0]);
  pipe.write.reset(ends[1]);
  return {};
}

// Reads what is there into `into`, keeping at most `cap` bytes. False at the end of the stream.
bool drain(int fd, std::string& into, std::size_t cap, Cut& cut) {
  std::array<char, 8192> buffer;
  // One read per call, made after poll reports the pipe ready: the pipe is blocking, so a second
  // read could stall past the deadline.
  ssize_t got = ::read(fd, buffer.data(), buffer.size());
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  // With a cap of 100, 90 bytes held and 30 read, room is 10: ten are kept and cut becomes Yes.
  // Later calls have no room but still empty the pipe.
  auto room = cap > into.size() ? cap - into.size() : 0;
  auto kept = std::min(room, static_cast<std::size_t>(got));
  into.append(buffer.data(), kept);
  if (kept < static_cast<std::size_t>(got)) cut = Cut::Yes;
  return true;
}

}  // namespace

std::expected<std::filesystem::path, ToolMissing> find_tool() {
  auto path = platform::env("PATH").value_or("/usr/bin:/bin");
  std::size_t start = 0;
  // The bound is <= because "/a:" leaves start at the text's end, where substr still gives a valid
  // empty entry.
  while (start <= path.size()) {
    auto end = path.find(':', start);
    auto dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry would mean the working folder, which no one chose for this.
    if (!dir.empty() && dir.front() == '/') {
      if (auto candidate = std::filesystem::path(dir) / kToolName; is_program(candidate))
        return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (auto home = platform::env("HOME"); home && !home->empty()) {
    auto candidate = std::filesystem::path(*home) / ".local/share/yabridge" / kToolName;
    if (is_program(candidate)) return candidate;
  }
  return std::unexpected(
      ToolMissing{.absence = Absence::NotFound,
                  .text = "yabridgectl was not found on PATH or in ~/.local/share/yabridge"});
}

ErrorOr<ToolRun> run_tool(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments, const RunLimits& limits) {
  Pipe out;
  Pipe err;
  TRY(open_pipe(out));
  TRY(open_pipe(err));
  // posix_spawn takes char*, not const char*, so argv points into local copies. They must stay
  // alive and unchanged until the spawn.
  std::vector<char*> argv;
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  // A group of its own, so a time-out ends whatever the tool started too.
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child = 0;
  int started = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  // The parent must give up its write ends, or the reads below would never see the end of a
  // stream.
  out.write.reset();
  err.write.reset();
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (started != 0) return std::unexpected(Error::from_os(started));

  ToolRun run;
  auto deadline = std::chrono::steady_clock::now() + limits.time;
  bool out_open = true;
  bool err_open = true;
  bool timed_out = false;
  while (out_open || err_open) {
    // The cast drops fractions, so 0.4 ms left counts as zero and ends the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // poll ignores an entry with a negative descriptor, so a stream that has ended cannot keep
    // waking the loop.
    std::array<pollfd, 2> watched{pollfd{.fd = out_open ? out.read.get() : -1, .events = POLLIN},
                                  pollfd{.fd = err_open ? err.read.get() : -1, .events = POLLIN}};
    int ready = ::poll(watched.data(), watched.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (out_open && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)))
      out_open = drain(out.read.get(), run.out, limits.output_bytes, run.cut);
    if (err_open && (watched[1].revents & (POLLIN | POLLHUP | POLLERR)))
      err_open = drain(err.read.get(), run.err, limits.output_bytes, run.cut);
  }
  // Streams still open here mean a time-out or a failed wait: nothing more will be read.
  if (out_open || err_open) ::kill(-child, SIGKILL);
  // Reaping follows the kill: until waitpid returns, the child's id, also its group's, cannot be
  // reused for another process.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested first, since a child killed at the deadline would otherwise count as Signalled.
  if (timed_out) {
    run.end = RunEnd::TimedOut;
  } else if (WIFSIGNALED(status)) {
    run.end = RunEnd::Signalled;
    run.status = WTERMSIG(status);
  } else {
    run.status = WEXITSTATUS(status);
  }
  return run;
}

}  // namespace hub::daw_bridge
