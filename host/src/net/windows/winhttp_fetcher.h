#pragma once

#include <chrono>
#include <memory>

#include "core/fetcher.h"

namespace hub {

struct WinHttpFetcherOptions {
  // A transfer that moves less than one byte a second for this long fails.
  std::chrono::seconds stall_limit{60};

  // In test builds HALVANE_HUB_STALL_SECONDS (a whole number of seconds), as on every system.
  // Extra CAs come from the system's certificate store, the way an administrator adds them.
  static WinHttpFetcherOptions from_environment();
};

// WinHTTP, one session per fetch: the system's proxy settings and certificate store.
class WinHttpFetcher final : public Fetcher {
 public:
  explicit WinHttpFetcher(WinHttpFetcherOptions options) : options_(options) {}
  ErrorOr<FetchHead> fetch(const FetchRequest& request) const override;

 private:
  WinHttpFetcherOptions options_;
};

}  // namespace hub
