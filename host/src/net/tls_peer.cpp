/*
 * Runs OpenSSL's chain verification and records its outcome, the peer's own certificate and the
 * top of the chain in a TlsPeer, handing the verdict back unchanged. The helpers copy names and
 * times out of OpenSSL's objects as text, so the record holds no pointers into them. Certificate
 * dates and utc_now_text() share one UTC format, so comparing the texts compares the times.
 */
#include "net/tls_peer.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include <ctime>

namespace hub {
namespace {

std::string name_text(const X509_NAME* name) {
  BIO* out = BIO_new(BIO_s_mem());
  if (out == nullptr) return {};
  // Without the ESC_MSB flag, letters outside ASCII stay readable UTF-8 instead of becoming
  // backslash escapes.
  X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long size = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(size > 0 ? size : 0));
  BIO_free(out);
  return text;
}

std::string common_name(const X509_NAME* name) {
  int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (at < 0) return name_text(name);
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return name_text(name);
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

std::string time_text(const ASN1_TIME* time) {
  std::tm parts{};
  // Null is caught first because ASN1_TIME_to_tm would fill in the current time for it.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

diagnose::Certificate describe(X509* certificate) {
  return {.subject = name_text(X509_get_subject_name(certificate)),
          .issuer = name_text(X509_get_issuer_name(certificate)),
          .issuer_name = common_name(X509_get_issuer_name(certificate)),
          .not_before = time_text(X509_get0_notBefore(certificate)),
          .not_after = time_text(X509_get0_notAfter(certificate))};
}

}  // namespace

int verify_and_record(void* x509_store_context, void* peer_pointer) {
  auto* context = static_cast<X509_STORE_CTX*>(x509_store_context);
  auto& peer = *static_cast<TlsPeer*>(peer_pointer);
  int verdict = X509_verify_cert(context);
  peer.verified = verdict == 1;
  peer.verify_error = X509_STORE_CTX_get_error(context);
  // Recorded on failure as well, so a refused certificate can still be described.
  if (X509* leaf = X509_STORE_CTX_get0_cert(context)) peer.leaf = describe(leaf);
  // The chain as far as it was built; when building stopped early, the chain as sent.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
  // The chain starts at the peer's certificate, so with three entries index 2 is the top. Both
  // getters lend their stack, and nothing here frees it.
  if (chain == nullptr || sk_X509_num(chain) == 0) chain = X509_STORE_CTX_get0_untrusted(context);
  if (chain != nullptr && sk_X509_num(chain) > 0) {
    peer.chain_top = describe(sk_X509_value(chain, sk_X509_num(chain) - 1));
  }
  return verdict;
}

std::string utc_now_text() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace hub
