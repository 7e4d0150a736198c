#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "diagnose/connection_check.h"

namespace hub {

struct NameLookup {
  diagnose::Cause cause = diagnose::Cause::Resolved;  // Resolved, NameNotFound, NoDnsAnswer
                                                      // (also a time-out) or Cancelled
  std::vector<std::string> addresses;                 // IPv4 and IPv6, as text
  std::string detail;
};

// The system resolver's answer for a host name, waited for at most `limit`. The resolver
// itself cannot be stopped: a late one finishes on its own thread and is dropped.
NameLookup look_up_name(const std::string& host, std::chrono::milliseconds limit,
                        const CancelFlag* cancel);

}  // namespace hub
