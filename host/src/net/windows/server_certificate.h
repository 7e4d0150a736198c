#pragma once

#include <windows.h>
// wincrypt.h needs the types windows.h brings.
#include <wincrypt.h>

#include <optional>
#include <string>

#include "diagnose/connection_check.h"

namespace hub {

struct ServerCertificate {
  diagnose::Certificate leaf;
  std::optional<diagnose::Certificate> chain_top;  // the last of the chain as far as it goes
  bool not_yet_valid = false;                      // by this computer's clock
  bool expired = false;
};

// What the server showed, read from the certificate context WinHTTP keeps for the request,
// also when it refused it. Reading it trusts nothing.
std::optional<ServerCertificate> describe_server_certificate(PCCERT_CONTEXT certificate);

// This computer's clock, "2026-01-31T12:00:00Z".
std::string utc_now_text();

}  // namespace hub
