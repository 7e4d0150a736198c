#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "scoped_env.h"

namespace hub::testing {

struct HubctlResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a shell command line that starts hubctl, its standard error kept apart.
inline HubctlResult run_hubctl_line(const std::string& command_line, const TempDir& dir) {
  auto err_path = dir.path / "stderr";
  std::string line = command_line + " 2>'" + err_path.string() + "'";
  HubctlResult result;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
    result.out.append(buffer, got);
  int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = read_file(err_path);
  return result;
}

// Runs `hubctl invoke` with the test's environment, the way support staff would.
inline HubctlResult run_hubctl(const std::string& command, const Json& args) {
  TempDir dir;
  write_file(dir.path / "args.json", args.dump());
  return run_hubctl_line(std::string(HUBCTL_PATH) + " invoke " + command + " \"$(cat '" +
                             (dir.path / "args.json").string() + "')\"",
                         dir);
}

// Runs hubctl with these words, each passed on as it is.
inline HubctlResult run_hubctl_words(const std::vector<std::string>& words) {
  TempDir dir;
  std::string line = HUBCTL_PATH;
  for (const auto& word : words) {
    std::string quoted;
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += " '" + quoted + "'";
  }
  return run_hubctl_line(line, dir);
}

}  // namespace hub::testing
