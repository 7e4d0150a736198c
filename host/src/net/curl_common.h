#pragma once

#include <curl/curl.h>

#include <string>

#include "core/cancel_flag.h"

namespace hub {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

void initialise_curl_once();

// curl_easy_perform, but a cancel wakes the wait at once instead of at libcurl's next
// progress call, which a stalled transfer makes only once a second.
CURLcode perform_cancellable(CURL* curl, const CancelFlag* cancel);

// Adds PEM certificates to an OpenSSL trust store, beside the system's; a broken block ends
// the reading and keeps the ones before it.
void add_pem_certificates(void* x509_store, const std::string& pem);

}  // namespace hub
