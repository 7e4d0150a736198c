#pragma once

#include <functional>
#include <string>
#include <vector>

namespace hub::platform::linux_impl {

// Starts a program found on PATH, detached from the Hub (it is reparented to init and never
// becomes a zombie of ours). Returns 0 once exec succeeded, else the errno of the failure.
// `extra_environment` as for spawn_and_wait.
int spawn_detached(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extra_environment = {});

// Runs a program found on PATH and waits until it has ended. Returns 0 once it ran, whatever
// its exit status, else the errno of the failure to start it. `extra_environment` entries
// ("NAME=value") are added to this process's environment for the program alone.
int spawn_and_wait(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extra_environment = {});

// A program run in a process group of its own while `keep_going` is asked about ten times a
// second; when it answers false, the whole group is killed and the child reaped.
enum class ChildEnd { Exited, Stopped };
struct WatchedChild {
  int start_error = 0;  // errno of a failed start; the rest is then meaningless
  ChildEnd end = ChildEnd::Exited;
  int exit_status = 0;  // for Exited: the exit code, or 128 + the signal that ended it
};
WatchedChild spawn_and_watch(const std::vector<std::string>& argv,
                             const std::vector<std::string>& extra_environment,
                             const std::function<bool()>& keep_going);

bool on_path(const std::string& program);

}  // namespace hub::platform::linux_impl
