#pragma once

#include <optional>
#include <string>

#include "diagnose/connection_check.h"

namespace hub {

struct ProxyChoice {
  diagnose::Cause cause = diagnose::Cause::NoProxy;
  std::string variable;                      // the environment variable it came from
  std::optional<std::string> url;            // as libcurl takes it, credentials included
  std::string shown;                         // without credentials
  std::optional<diagnose::Address> address;  // the proxy's host and port
};

// The proxy libcurl would take from the environment for this address: <scheme>_proxy
// (HTTP_PROXY is not read, as libcurl does not), then all_proxy, unless no_proxy names
// the host.
ProxyChoice proxy_from_environment(const diagnose::Address& target);

}  // namespace hub
