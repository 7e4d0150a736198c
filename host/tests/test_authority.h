/*
 * Builds a throwaway certificate authority in a folder and signs server certificates with it for
 * the HTTPS test servers. The constructor makes the key and a self-signed certificate and writes
 * ca.pem; issue() then makes a fresh key for each server and returns the paths of the PEM files to
 * serve and to trust. In both, names, dates, extensions and public key must be in place before
 * signing, because the signature covers them.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "https_test_server.h"

// A certificate authority made in the test, issuing server certificates with the names and
// validity a case needs (the openssl tool cannot date a certificate in the past).
namespace hub::testing {

// Wine's certificate checks take no P-256 issuer, so its tests ask for RSA.
enum class KeyKind { P256, Rsa };

class TestAuthority {
 public:
  TestAuthority(const std::filesystem::path& folder, const std::string& name,
                KeyKind kind = KeyKind::P256)
      : folder_(folder), kind_(kind), key_(new_key()), certificate_(X509_new()) {
    std::filesystem::create_directories(folder_);
    setup(certificate_, name, name, 0, 2);
    add_extension(certificate_, certificate_, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate_, certificate_, NID_key_usage, "critical,keyCertSign,cRLSign");
    X509_set_pubkey(certificate_, key_);
    X509_sign(certificate_, key_, EVP_sha256());
    write(ca_path(), certificate_);
  }
  ~TestAuthority() {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
  }
  // The class owns two raw OpenSSL objects, and a copy would free them a second time.
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  std::filesystem::path ca_path() const { return folder_ / "ca.pem"; }

  // A server certificate for `names` ("IP:127.0.0.1,DNS:localhost"), valid from `from_days`
  // to `until_days` around now.
  TestCertificates issue(const std::string& label, const std::string& names, long from_days,
                         long until_days) const {
    EVP_PKEY* key = new_key();
    X509* certificate = X509_new();
    setup(certificate, "server " + label, issuer_name(), from_days, until_days);
    // setup() has just made the certificate its own issuer, which suits only the root. This
    // replaces that name with the authority's, so that a client can follow the chain to ca.pem.
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate_));
    add_extension(certificate, certificate_, NID_subject_alt_name, names.c_str());
    add_extension(certificate, certificate_, NID_basic_constraints, "CA:FALSE");
    X509_set_pubkey(certificate, key);
    X509_sign(certificate, key_, EVP_sha256());
    TestCertificates made{ca_path(), folder_ / (label + ".pem"), folder_ / (label + ".key")};
    write(made.certificate, certificate);
    FILE* out = std::fopen(made.key.c_str(), "w");
    // No cipher and no passphrase are given, so the key is stored unencrypted and a server can
    // load it without a prompt.
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return made;
  }

 private:
  EVP_PKEY* new_key() const {
    return kind_ == KeyKind::Rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  }

  std::string issuer_name() const {
    char text[256];
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate_), NID_commonName, text,
                              sizeof text);
    return text;
  }

  static void setup(X509* certificate, const std::string& subject, const std::string&,
                    long from_days, long until_days) {
    // Shared by all authorities in the process, so no two certificates get the same serial number;
    // the first gets 2.
    static long serial = 1;
    // The field counts from zero: 2 means version 3, the one that may carry extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), ++serial);
    // The start lies a minute early, so a certificate from day 0 is already valid when first used.
    // Days -2 to -1 give one that expired 86400 seconds ago.
    X509_gmtime_adj(X509_getm_notBefore(certificate), from_days * 86400L - 60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), until_days * 86400L);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(subject.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
  }

  static void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) throw std::runtime_error(std::string("extension ") + value);
    // The certificate takes a copy, so the extension is still freed here.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
  }

  static void write(const std::filesystem::path& path, X509* certificate) {
    FILE* out = std::fopen(path.c_str(), "w");
    PEM_write_X509(out, certificate);
    std::fclose(out);
  }

  std::filesystem::path folder_;
  // Must stay declared before `key_`, whose initialiser calls new_key(), which reads it.
  KeyKind kind_;
  EVP_PKEY* key_;
  X509* certificate_;
};

}  // namespace hub::testing
