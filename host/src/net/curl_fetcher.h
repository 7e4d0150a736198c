#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/fetcher.h"

namespace hub {

struct CurlFetcherOptions {
  // A transfer that moves less than one byte a second for this long fails.
  std::chrono::seconds stall_limit{60};
  // PEM certificates trusted in addition to the system's, never instead of them.
  std::string extra_ca_pem;

  // HALVANE_HUB_EXTRA_CA_CERTS (a PEM file, for TLS inspection and local stand-in services),
  // and in test builds HALVANE_HUB_STALL_SECONDS (a whole number of seconds).
  static CurlFetcherOptions from_environment();
};

// libcurl, one easy handle per fetch.
class CurlFetcher final : public Fetcher {
 public:
  explicit CurlFetcher(CurlFetcherOptions options);
  ErrorOr<FetchHead> fetch(const FetchRequest& request) const override;

 private:
  CurlFetcherOptions options_;
};

std::shared_ptr<const Fetcher> make_curl_fetcher();

}  // namespace hub
