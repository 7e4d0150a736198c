#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "diagnose/connection_check.h"

namespace hub {

struct SocketConnect {
  // Connected, Refused, Unreachable, TimedOut, ConnectFailed, ProxyAuthRequired,
  // ProxyRefused, NoAnswer or Cancelled.
  diagnose::Cause cause = diagnose::Cause::Connected;
  std::string detail;
  std::optional<int> status;  // the proxy's answer to the tunnel request
};

// Opens a TCP connection to the first of `addresses` that takes one on `port`, within `limit`
// for them all. With `tunnel_to` ("host:port") the connection is a proxy's, which is then asked
// to open a tunnel there, as WinHTTP does for a secure address.
SocketConnect connect_socket(const std::vector<std::string>& addresses, int port,
                             const std::optional<std::string>& tunnel_to,
                             std::chrono::milliseconds limit, const CancelFlag* cancel);

}  // namespace hub
