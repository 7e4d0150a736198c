/*
 * Makes and renews the certificates behind the local HTTPS server: a private CA and a server
 * certificate signed by it. ensure_tls_files loads or creates the CA first, because the server
 * certificate is checked against it and, if need be, signed with its key. make_certificate builds
 * both kinds, and write_pair stores each with its key. A CA already on disk is kept, so clients
 * that trust it need no change when the server certificate is renewed.
 */
#include "tls_certs.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>

#include "crypto.h"
#include "files.h"

namespace devservices {

namespace {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Cert = std::unique_ptr<X509, X509Free>;

// Seconds in a day. The longest span used, 3650 days, is 315,360,000 seconds and fits even a
// 32-bit long.
constexpr long kDay = 24L * 60 * 60;

Result<void> add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The key identifier extensions are worked out from these two certificates, issuer first, then
  // subject.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return fail(std::string("cannot make certificate extension ") + value);
  // The certificate takes its own copy, so the extension is still ours to free. The -1 appends it,
  // keeping the order of the calls.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return {};
}

// A null issuer means a self-signed CA, and issuer_key must then be the certificate's own key.
// Otherwise the result is a server certificate.
Result<Cert> make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer,
                              EVP_PKEY* issuer_key, long days) {
  Cert cert(X509_new());
  // The field counts from zero, so 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  const std::string serial = random_bytes(16);
  BIGNUM* number = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), 16, nullptr);
  BN_clear_bit(number, 127);  // serials are positive
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // Starting a day back keeps the certificate valid for a client whose clock runs behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDay);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * kDay);
  // Must come before the extensions, because the subject key identifier is a hash of this key.
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Halvane development"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

  const bool is_ca = issuer == nullptr;
  // The subject identifier comes before the authority one: a CA is its own signer, and
  // "keyid:always" copies the identifier already on it. With pathlen:0 the CA can sign server
  // certificates but no further CAs.
  const std::pair<int, const char*> extensions[] = {
      {NID_basic_constraints, is_ca ? "critical,CA:TRUE,pathlen:0" : "critical,CA:FALSE"},
      {NID_key_usage, is_ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature"},
      {NID_subject_key_identifier, "hash"},
      {NID_authority_key_identifier, "keyid:always"},
  };
  for (const auto& [nid, value] : extensions) {
    if (auto added = add_extension(cert.get(), signer, nid, value); !added) {
      return std::unexpected(added.error());
    }
  }
  // Clients match the host against the alternative names, so the address and localhost must both
  // be listed.
  if (!is_ca) {
    for (const auto& [nid, value] :
         {std::pair{NID_ext_key_usage, "serverAuth"},
          std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}}) {
      if (auto added = add_extension(cert.get(), signer, nid, value); !added) {
        return std::unexpected(added.error());
      }
    }
  }
  // Signed last, since the signature covers everything set above.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return fail("cannot sign certificate");
  return cert;
}

Result<std::string> certificate_pem(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (PEM_write_bio_X509(bio.get(), cert) != 1) return fail("cannot write certificate");
  char* data = nullptr;
  // The bytes belong to the BIO, so they are copied into the string before it is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Result<Cert> read_certificate(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  // The BIO reads the text in place, so the text must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(text->data(), static_cast<int>(text->size())), BIO_free);
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return fail("cannot read certificate " + path.string());
  return cert;
}

Result<void> write_pair(X509* cert, EVP_PKEY* key, const std::filesystem::path& cert_path,
                        const std::filesystem::path& key_path) {
  // Both texts are made before either file is written, so a failed encoding leaves the old files
  // alone.
  auto key_text = private_key_pem(key);
  if (!key_text) return std::unexpected(key_text.error());
  auto cert_text = certificate_pem(cert);
  if (!cert_text) return std::unexpected(cert_text.error());
  if (auto written = write_file(key_path, *key_text, FileMode::Private); !written) return written;
  return write_file(cert_path, *cert_text);
}

bool server_certificate_usable(const std::filesystem::path& path, X509* ca, EVP_PKEY* ca_key) {
  auto cert = read_certificate(path);
  if (!cert) return false;
  // Reissue a month before the end so a long-lived state folder keeps working.
  time_t soon = time(nullptr) + 30 * kDay;
  // X509_cmp_time gives 0 on error, which counts as unusable. A certificate made for 397 days is
  // replaced at the first start after day 367. The signature and issuer name tests reject one that
  // came from another CA.
  return X509_cmp_time(X509_get0_notAfter(cert->get()), &soon) > 0 &&
         X509_verify(cert->get(), ca_key) == 1 &&
         X509_NAME_cmp(X509_get_issuer_name(cert->get()), X509_get_subject_name(ca)) == 0;
}

}  // namespace

Result<TlsFiles> ensure_tls_files(const std::filesystem::path& dir) {
  TlsFiles files{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
  const auto ca_key_path = dir / "ca-key.pem";

  Cert ca;
  PKey ca_key;
  // If either CA file is missing, both are made anew, and clients must then trust the new ca.pem.
  // Files that exist but cannot be read are an error instead.
  if (std::filesystem::exists(files.ca_certificate) && std::filesystem::exists(ca_key_path)) {
    auto cert = read_certificate(files.ca_certificate);
    auto key_text = read_file(ca_key_path);
    if (!cert || !key_text) return fail("cannot read the development CA in " + dir.string());
    auto key = read_private_key_pem(*key_text);
    if (!key) return std::unexpected(key.error());
    ca = std::move(*cert);
    ca_key = std::move(*key);
  } else {
    // RSA rather than a curve: Wine's chain checks accept only RSA issuers.
    auto key = generate_rsa_key(2048);
    if (!key) return std::unexpected(key.error());
    auto cert =
        make_certificate(key->get(), "Halvane Hub Development CA", nullptr, key->get(), 3650);
    if (!cert) return std::unexpected(cert.error());
    if (auto written = write_pair(cert->get(), key->get(), files.ca_certificate, ca_key_path);
        !written) {
      return std::unexpected(written.error());
    }
    ca = std::move(*cert);
    ca_key = std::move(*key);
    // A server certificate left from an earlier CA is useless now. Removing it makes the check
    // below fail, so a new one is issued.
    std::filesystem::remove(files.server_certificate);
  }

  if (server_certificate_usable(files.server_certificate, ca.get(), ca_key.get()) &&
      std::filesystem::exists(files.server_key)) {
    return files;
  }
  // Reached when the certificate is missing, near its end or from another CA, or when its key file
  // is gone. Certificate and key are replaced together.
  auto key = generate_rsa_key(2048);
  if (!key) return std::unexpected(key.error());
  auto cert = make_certificate(key->get(), "127.0.0.1", ca.get(), ca_key.get(), 397);
  if (!cert) return std::unexpected(cert.error());
  if (auto written =
          write_pair(cert->get(), key->get(), files.server_certificate, files.server_key);
      !written) {
    return std::unexpected(written.error());
  }
  return files;
}

}  // namespace devservices
