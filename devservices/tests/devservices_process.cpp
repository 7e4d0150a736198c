/*
 * Starts the devservices binary as a child process for the tests, hands out clients for its two
 * listeners, and runs other programs to completion. DevServices::start spawns the child, waits for
 * "ready" on its standard output and then reads devservices.json, from which the clients take
 * ports and CA path. The object owns the process: its destructor stops it, and for the shared
 * instance also removes the state folder. run_command instead collects output in a temporary file
 * and waits for the exit.
 */
#include "devservices_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "files.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace devservices::testing {

namespace {

// The pointers lead into texts, which must outlive the result and stay unchanged while it is in
// use. The closing null marks the end, as argv and envp require.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Reads the child's standard output until the line "ready" or the time is up.
bool wait_for_ready(int fd, std::chrono::seconds limit) {
  // Collected across reads, because a pipe may deliver "ready\n" in pieces.
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    pollfd watch{fd, POLLIN, 0};
    // The short wait lets the loop look at the deadline even while the child prints nothing.
    if (poll(&watch, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // Zero is end of file: the child is gone or has closed its output, so waiting longer is
    // useless.
    if (got <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(got));
    if (seen.find("ready\n") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

DevServices& DevServices::shared() {
  // Built once, on the first call, and destroyed at exit, which stops the child.
  static std::unique_ptr<DevServices> instance =
      start(make_temp_dir("devservices-state"), {"--download-ttl", "2"});
  if (!instance) {
    ADD_FAILURE() << "halvane-devservices did not start";
    // A reference must be returned and there is no instance to refer to, so the test program ends
    // here.
    std::abort();
  }
  // Folders passed to start belong to the caller, who may start a second instance on the same one;
  // this one was made here.
  instance->owns_state_dir_ = true;
  return *instance;
}

std::unique_ptr<DevServices> DevServices::start(const std::filesystem::path& state_dir,
                                                const std::vector<std::string>& extra_args) {
  // Port 0 asks for a free port; the real numbers come back through devservices.json.
  std::vector<std::string> args{HALVANE_DEVSERVICES_BINARY,
                                "--state-dir",
                                state_dir.string(),
                                "--api-port",
                                "0",
                                "--https-port",
                                "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  int out[2];
  if (pipe(out) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  auto argv = c_strings(args);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the write end, or the read would not see end of file when the
  // child dies.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return nullptr;
  }
  std::unique_ptr<DevServices> services(new DevServices());
  // With the pid stored, each early return below stops the child through the destructor.
  services->pid_ = pid;
  services->state_dir_ = state_dir;
  const bool ready = wait_for_ready(out[0], std::chrono::seconds(120));
  close(out[0]);
  if (!ready) return nullptr;
  const auto text = read_file(state_dir / "devservices.json");
  if (!text) return nullptr;
  services->summary_ = Json::parse(*text);
  return services;
}

DevServices::~DevServices() {
  // Stopping comes first, so the child no longer writes into the folder being removed. After an
  // earlier stop() this does nothing.
  stop();
  if (owns_state_dir_) {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(state_dir_, ignored);
  }
}

int DevServices::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  // 200 rounds of 50 ms give the child about ten seconds to end by itself before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Once reaped, the number may be given to another process, so it is forgotten to keep a
      // later stop() from signalling it.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

std::unique_ptr<httplib::Client> DevServices::api() const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", summary_["apiPort"].get<int>());
  client->set_read_timeout(10);
  return client;
}

std::unique_ptr<httplib::SSLClient> DevServices::https() const {
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", https_port());
  client->set_ca_cert_path(summary_["caCertificate"].get<std::string>().c_str());
  client->enable_server_certificate_verification(true);
  client->set_read_timeout(10);
  return client;
}

void DevServices::admin(const std::string& path, const Json& body) const {
  auto answer = api()->Post(path.c_str(), body.dump(), "application/json");
  // A fatal assertion returns from this function alone; the calling test continues.
  ASSERT_TRUE(answer) << path << ": " << httplib::to_string(answer.error());
  ASSERT_EQ(answer->status, 200) << path << ": " << answer->body;
}

CommandResult run_command(const std::vector<std::string>& argv_in,
                          const std::map<std::string, std::string>& environment) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Inherited entries that the caller overrides are left out, so no name appears twice.
    // "PATH=/bin" is compared as "PATH".
    if (!environment.contains(text.substr(0, text.find('=')))) env.push_back(text);
  }
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  std::vector<std::string> args = argv_in;
  // A file, unlike a pipe, cannot fill up and block the child while waitpid below waits for it.
  const auto log = make_temp_dir("devservices-command") / "output.txt";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the opening of 1: error output then shares its file and write position, and the
  // two streams do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  auto argv = c_strings(args);
  auto envp = c_strings(env);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  CommandResult result;
  if (spawned != 0) {
    result.output = "cannot start " + args[0];
    return result;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = read_file(log).value_or("");
  std::filesystem::remove_all(log.parent_path());
  return result;
}

std::filesystem::path make_temp_dir(const std::string& prefix) {
  // mkdtemp replaces the six X in place and so needs a writable string. A failure gives an empty
  // path.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  const char* made = mkdtemp(pattern.data());
  return made != nullptr ? std::filesystem::path(made) : std::filesystem::path();
}

bool program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest = path;
  while (!rest.empty()) {
    // For "/bin:/usr/bin" the first round tries "/bin" and the second, finding no colon, takes the
    // rest and ends the loop. An empty entry between two colons leaves the bare name, looked up in
    // the current directory.
    const auto colon = rest.find(':');
    const std::filesystem::path dir(std::string(rest.substr(0, colon)));
    if (access((dir / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace devservices::testing
