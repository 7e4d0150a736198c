#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/cancel_flag.h"
#include "diagnose/connection_check.h"

namespace hub {

struct SystemProxy {
  // NoProxy, ProxyFromSettings, ProxyDetected, ProxyExcluded, ProxyUnusable, TimeLimit or
  // Cancelled.
  diagnose::Cause cause = diagnose::Cause::NoProxy;
  std::string detail;
  std::optional<diagnose::Address> address;  // the proxy's host and port, when one is used
  std::string shown;                         // "http://host:port"
};

// The proxy WinHTTP takes for this address, the way the Hub's downloads ask for it: the
// user's Internet settings (automatic detection, a configuration script, then a named proxy),
// then WinHTTP's own machine setting. Detection is waited for at most `limit`.
SystemProxy system_proxy_for(const std::string& url, const diagnose::Address& target,
                             std::chrono::milliseconds limit, const CancelFlag* cancel);

}  // namespace hub
