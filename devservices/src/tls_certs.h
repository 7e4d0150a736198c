#pragma once

#include <filesystem>

#include "result.h"

namespace devservices {

struct TlsFiles {
  std::filesystem::path ca_certificate;      // ca.pem, the one file the Hub is told to trust
  std::filesystem::path server_certificate;  // server.pem, for 127.0.0.1 and localhost
  std::filesystem::path server_key;          // server-key.pem
};

// Makes the development CA and the server certificate on first start; later starts reuse
// them, and reissue the server certificate when it is close to its end.
Result<TlsFiles> ensure_tls_files(const std::filesystem::path& dir);

}  // namespace devservices
