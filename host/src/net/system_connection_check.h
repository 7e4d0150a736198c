#pragma once

#include <memory>

#include "core/error.h"
#include "diagnose/connection_check.h"

namespace hub {

// The connection check through this build's HTTP client, with the same trust as downloads
// (HALVANE_HUB_EXTRA_CA_CERTS included); a failure when the build has none yet.
ErrorOr<std::shared_ptr<const diagnose::ConnectionChecker>> make_system_connection_checker();

}  // namespace hub
