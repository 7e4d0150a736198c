/*
 * Decodes a PEM file to DER, adds the certificate to the local machine's Root store and commits
 * the change. The constructor throws nothing of its own on failure: a step that fails leaves
 * added_ false, which callers must check. The destructor releases the certificate before the store
 * and, unless it is to be kept, removes it first.
 */
#include "support/root_store.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "core/utf8.h"

namespace hub::testing {

namespace {

// Wine keeps a change to a registry store in memory until it is committed.
bool commit(HCERTSTORE store) {
  return ::CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr) != FALSE;
}

std::vector<BYTE> der_of(const std::string& pem_path) {
  std::ifstream in(path_from_utf8(pem_path), std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  const std::string text = pem.str();
  DWORD size = 0;
  // With no output buffer this call only reports the size needed.
  if (text.empty() ||
      !::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

}  // namespace

RootCertificate::RootCertificate(const std::string& pem_path) {
  std::vector<BYTE> der = der_of(pem_path);
  if (der.empty()) return;
  store_ =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store_ == nullptr) return;
  // An equal certificate already present is replaced, and the destructor then removes it too.
  added_ = ::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, &certificate_) &&
           commit(store_);
}

RootCertificate::~RootCertificate() {
  if (certificate_ != nullptr) {
    // Deleting also frees the context, so only the kept branch frees it explicitly.
    if (kept_) {
      ::CertFreeCertificateContext(certificate_);
    } else {
      ::CertDeleteCertificateFromStore(certificate_);
    }
  }
  if (store_ != nullptr) {
    if (!kept_) commit(store_);
    ::CertCloseStore(store_, 0);
  }
}

}  // namespace hub::testing
