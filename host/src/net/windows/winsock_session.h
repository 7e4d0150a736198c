#pragma once

#include "core/error.h"

namespace hub {

// Winsock, started once for the process and left running: the check's name lookups may still
// be finishing on their own threads when a check ends.
ErrorOr<void> start_winsock();

}  // namespace hub
