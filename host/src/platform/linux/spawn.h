#pragma once

#include <string>
#include <vector>

namespace hub::platform::linux_impl {

// Starts a program found on PATH, detached from the Hub (it is reparented to init and never
// becomes a zombie of ours). Returns 0 once exec succeeded, else the errno of the failure.
int spawn_detached(const std::vector<std::string>& argv);

// Runs a program found on PATH and waits until it has ended. Returns 0 once it ran, whatever
// its exit status, else the errno of the failure to start it. `extra_environment` entries
// ("NAME=value") are added to this process's environment for the program alone.
int spawn_and_wait(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extra_environment = {});

bool on_path(const std::string& program);

}  // namespace hub::platform::linux_impl
