/*
 * Answers the build's choice of HTTP client with the libcurl fetcher.
 */
#include "net/system_fetcher.h"

#include "net/curl_fetcher.h"

namespace hub {

std::shared_ptr<const Fetcher> make_system_fetcher() {
  return make_curl_fetcher();
}

}  // namespace hub
