#pragma once

#include <optional>

#include "diagnose/connection_check.h"

namespace hub {

// What the TLS handshake showed of the server, recorded by a verify step that passes
// OpenSSL's own verdict through unchanged: the check reads a refused certificate, it never
// accepts one.
struct TlsPeer {
  std::optional<diagnose::Certificate> leaf;
  std::optional<diagnose::Certificate> chain_top;
  int verify_error = 0;  // X509_V_OK when the chain verified
  bool verified = false;
};

// For SSL_CTX_set_cert_verify_callback, with a TlsPeer as its argument.
int verify_and_record(void* x509_store_context, void* peer);

// "2026-01-31T12:00:00Z"
std::string utc_now_text();

}  // namespace hub
