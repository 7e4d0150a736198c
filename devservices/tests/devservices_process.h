#pragma once

#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json.h"

namespace devservices::testing {

// A running halvane-devservices started by the tests, on free ports, with a state folder
// of its own and short lifetimes for download addresses.
class DevServices {
 public:
  // The instance the whole suite shares; started on first use, stopped at exit.
  static DevServices& shared();

  // Starts another instance; fails the calling test when it does not come up.
  static std::unique_ptr<DevServices> start(const std::filesystem::path& state_dir,
                                            const std::vector<std::string>& extra_args = {});
  ~DevServices();

  // Sends SIGTERM and answers the exit status (-1 when it had to be killed).
  int stop();

  std::unique_ptr<httplib::Client> api() const;
  // HTTPS that trusts only the state folder's CA and checks the host name.
  std::unique_ptr<httplib::SSLClient> https() const;
  // POST to an admin switch; fails the test on any answer but 200.
  void admin(const std::string& path, const Json& body) const;

  const std::filesystem::path& state_dir() const { return state_dir_; }
  const Json& summary() const { return summary_; }
  int https_port() const { return summary_["httpsPort"].get<int>(); }

 private:
  DevServices() = default;

  pid_t pid_ = -1;
  std::filesystem::path state_dir_;
  bool owns_state_dir_ = false;
  Json summary_;
};

struct CommandResult {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// Runs a program with extra environment variables and waits for it.
CommandResult run_command(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& environment = {});

std::filesystem::path make_temp_dir(const std::string& prefix);
bool program_on_path(const std::string& name);

}  // namespace devservices::testing
