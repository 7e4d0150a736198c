#pragma once

#include <httplib.h>

#include <atomic>
#include <string>

#include "accounts.h"
#include "catalogue.h"
#include "holds.h"
#include "installers.h"
#include "options.h"
#include "request_log.h"
#include "signin_flows.h"
#include "state_dir.h"
#include "switches.h"

namespace devservices {

// Base64 texts of whole .minisig files for one update package, one per signing variant.
struct PackageSignatures {
  std::string prehashed;
  std::string legacy;
  std::string bad;      // right key, wrong bytes: verification fails
  std::string foreign;  // a key the Hub does not trust
};

// Everything the request handlers share. Owned by main; handlers hold a reference.
struct Services {
  const Options& options;
  const StateDir& state;
  const Catalogue& catalogue;
  const Installers& installers;
  AccountStore& accounts;
  SignInFlows& flows;
  Switches& switches;
  Holds holds;
  RequestLog& log;
  PackageSignatures msi_signatures{};
  PackageSignatures exe_signatures{};
  std::string download_secret;
  Clock::time_point started;
  int api_port = 0;
  int https_port = 0;
  std::atomic<bool> stopping{false};

  std::string api_base() const { return "http://127.0.0.1:" + std::to_string(api_port); }
  std::string https_base() const {
    return "https://" + options.public_host + ":" + std::to_string(https_port);
  }
};

Result<PackageSignatures> sign_update_package(const StateDir& state, const BuiltFile& package,
                                              std::time_t timestamp);

struct SignInDecision {
  int status;
  std::string title;
  std::string text;
};
// Approves (opening a session for the flow's e-mail) or refuses a browser sign-in flow.
SignInDecision decide_sign_in(Services& services, const std::string& flow_id, bool approve);

// CORS, preflights and the request log; mounted on both listeners.
void mount_common(httplib::Server& server, Services& services, const std::string& listener);
void mount_account_api(httplib::Server& server, Services& services);
void mount_signin_page(httplib::Server& server, Services& services);
void mount_download_host(httplib::Server& server, Services& services);
void mount_update_endpoint(httplib::Server& server, Services& services);
void mount_admin(httplib::Server& server, Services& services);

}  // namespace devservices
