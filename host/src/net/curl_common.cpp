/*
 * Holds what the curl-based code shares: the one-time start of libcurl, a transfer that a cancel
 * flag can end early, and the adding of extra certificates to an OpenSSL store.
 * perform_cancellable runs the caller's easy handle inside a private multi handle, whose wait
 * another thread can wake.
 */
#include "net/curl_common.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>

namespace hub {
namespace {

// CURLM and CURL are the same type to the compiler.
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

}  // namespace

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLcode perform_cancellable(CURL* curl, const CancelFlag* cancel) {
  if (cancel == nullptr) return curl_easy_perform(curl);
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  // Stays the result when the loop ends without a finished transfer, by a cancel or a multi error.
  CURLcode code = CURLE_ABORTED_BY_CALLBACK;
  {
    // The inner block ends the watch before the multi handle that its callback uses is cleaned up.
    auto watch = cancel->watch([raw = multi.get()] { curl_multi_wakeup(raw); });
    int running = 1;
    while (running > 0 && !cancel->cancelled()) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
      if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr) != CURLM_OK) break;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE) code = message->data.result;
    }
  }
  // The easy handle goes back to the caller, who still reads its results with curl_easy_getinfo.
  curl_multi_remove_handle(multi.get(), curl);
  return code;
}

void add_pem_certificates(void* x509_store, const std::string& pem) {
  auto* store = static_cast<X509_STORE*>(x509_store);
  BIO* input = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (input == nullptr) return;
  while (X509* certificate = PEM_read_bio_X509(input, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, certificate);
    // The store holds its own reference, so this one is released.
    X509_free(certificate);
  }
  BIO_free(input);
}

}  // namespace hub
