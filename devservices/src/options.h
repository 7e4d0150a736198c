#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "result.h"

namespace devservices {

struct Options {
  std::filesystem::path state_dir = ".devservices";
  std::filesystem::path fixtures;
  int api_port = 8787;  // 0 picks a free port; devservices.json tells which
  int https_port = 8443;
  // The host name in the HTTPS addresses handed out; the listener stays on 127.0.0.1.
  std::string public_host = "127.0.0.1";
  std::string hub_version = "0.2.0";
  std::string hub_notes = "Faster library refresh and clearer install messages.";
  // Real Hub packages offered in place of the built stand-ins (empty: the stand-ins).
  std::filesystem::path hub_msi;
  std::filesystem::path hub_setup;
  std::chrono::seconds signin_ttl{600};
  std::chrono::seconds token_ttl{8 * 60 * 60};
  std::chrono::seconds download_ttl{300};
  std::vector<std::string> allowed_origins;
  bool print_digests = false;
  bool help = false;
};

Result<Options> parse_options(int argc, char** argv);
const char* usage_text();

}  // namespace devservices
