#pragma once

#include <memory>

#include "core/fetcher.h"

namespace hub {

// The HTTP client this build wires in (libcurl on Linux, WinHTTP on Windows), set up from the
// environment.
std::shared_ptr<const Fetcher> make_system_fetcher();

}  // namespace hub
