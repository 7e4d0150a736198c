#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/json.h"
#include "scoped_env.h"

namespace hub::testing {

struct HubctlResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `hubctl invoke` with the test's environment, the way support staff would.
inline HubctlResult run_hubctl(const std::string& command, const Json& args) {
  TempDir dir;
  write_file(dir.path / "args.json", args.dump());
  auto err_path = dir.path / "stderr";
  std::string line = std::string(HUBCTL_PATH) + " invoke " + command + " \"$(cat '" +
                     (dir.path / "args.json").string() + "')\" 2>'" + err_path.string() + "'";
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

}  // namespace hub::testing
