#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "diagnose/connection_check.h"

namespace hub::diagnose {

struct DiagnoseServices {
  // The system's checker, or why this build has none.
  ErrorOr<std::shared_ptr<const ConnectionChecker>> checker;
  std::vector<std::string> update_endpoints;
  // The account service this build's page talks to, for callers without the page's settings.
  std::optional<std::string> account_service;
};

// The Hub's outside parties, as the check probes them: the account service's manifest (its
// one call without a session), the root of the last download's host, each update endpoint.
std::vector<CheckTarget> hub_parties(const std::optional<std::string>& account_service,
                                     const std::optional<std::string>& download_url,
                                     const std::vector<std::string>& update_endpoints);

// diagnose_connection, on a worker:
//   apiBaseUrl   optional, the account service's base address from the page's settings
//   downloadUrl  optional, the last download address; only its host is checked
//   urls         optional, addresses to check instead of the Hub's parties
//   rid          optional, a handle from new_download_handle; cancel_download ends the check
//   onProgress   optional channel: {"entry", "url", "step"} as each step ends
// Answers {"outcome", "entries": [report, ...]}, one entry per address, in order.
ErrorOr<void> register_diagnose_commands(CommandTable& table, DiagnoseServices services);

}  // namespace hub::diagnose
