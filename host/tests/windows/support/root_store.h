#pragma once

#include <windows.h>
// wincrypt.h needs the types windows.h brings.
#include <wincrypt.h>

#include <string>

namespace hub::testing {

// A PEM certificate in the machine's "Root" store, the store WinHTTP's chain check reads, for
// as long as the object lives (or for good, after keep()). Under Wine that store lives in the
// prefix's registry.
class RootCertificate {
 public:
  explicit RootCertificate(const std::string& pem_path);
  ~RootCertificate();
  RootCertificate(const RootCertificate&) = delete;
  RootCertificate& operator=(const RootCertificate&) = delete;

  bool added() const { return added_; }
  // Leaves the certificate in the store when the object goes.
  void keep() { kept_ = true; }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT certificate_ = nullptr;
  bool added_ = false;
  bool kept_ = false;
};

}  // namespace hub::testing
