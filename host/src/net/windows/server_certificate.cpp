/*
 * Describes the certificate a server showed as plain strings and validity marks, so that nothing
 * in the result points into Windows' own structures. describe_server_certificate fills the leaf,
 * compares its dates with this computer's clock, then builds a chain and describes its last
 * element. The helpers for names and times give an empty string when the conversion yields
 * nothing.
 */
#include "net/windows/server_certificate.h"

#include <cstdio>

#include "platform/windows/text.h"

namespace hub {
namespace {

using platform::windows_impl::narrow;

std::string name_text(const CERT_NAME_BLOB& name) {
  // Most specific part first and no quotes, as RFC 2253 writes a name.
  DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG;
  auto* blob = const_cast<CERT_NAME_BLOB*>(&name);
  // The first call asks for the length with the closing zero, so 1 means an empty name; the resize
  // below drops that zero again, 12 becoming 11.
  DWORD size = ::CertNameToStrW(X509_ASN_ENCODING, blob, flags, nullptr, 0);
  if (size <= 1) return {};
  std::wstring text(size, L'\0');
  size = ::CertNameToStrW(X509_ASN_ENCODING, blob, flags, text.data(), size);
  text.resize(size > 0 ? size - 1 : 0);
  return narrow(text);
}

std::string issuer_common_name(PCCERT_CONTEXT certificate) {
  char oid[] = szOID_COMMON_NAME;
  DWORD size = ::CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, oid,
                                    nullptr, 0);
  // An issuer without a common name is shown by its full name instead.
  if (size <= 1) return name_text(certificate->pCertInfo->Issuer);
  std::wstring text(size, L'\0');
  size = ::CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, oid,
                              text.data(), size);
  text.resize(size > 0 ? size - 1 : 0);
  return narrow(text);
}

std::string time_text(const FILETIME& time) {
  SYSTEMTIME parts{};
  if (!::FileTimeToSystemTime(&time, &parts)) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", parts.wYear, parts.wMonth,
                parts.wDay, parts.wHour, parts.wMinute, parts.wSecond);
  return text;
}

diagnose::Certificate describe(PCCERT_CONTEXT certificate) {
  const CERT_INFO& info = *certificate->pCertInfo;
  return {.subject = name_text(info.Subject),
          .issuer = name_text(info.Issuer),
          .issuer_name = issuer_common_name(certificate),
          .not_before = time_text(info.NotBefore),
          .not_after = time_text(info.NotAfter)};
}

}  // namespace

std::optional<ServerCertificate> describe_server_certificate(PCCERT_CONTEXT certificate) {
  if (certificate == nullptr) return std::nullopt;
  ServerCertificate described{.leaf = describe(certificate)};
  // A null time means now; the result is -1 before the validity starts, 0 inside it and 1 after
  // its end.
  LONG validity = ::CertVerifyTimeValidity(nullptr, certificate->pCertInfo);
  described.not_yet_valid = validity < 0;
  described.expired = validity > 0;
  // The chain from what the server sent and this computer's stores; building it trusts nothing.
  CERT_CHAIN_PARA parameters{.cbSize = sizeof(CERT_CHAIN_PARA)};
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (::CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &parameters,
                                0, nullptr, &chain) &&
      chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    // Elements run from the leaf upward, so the last one is the root, or the highest issuer found
    // when the chain is incomplete. With a single element it is the leaf itself.
    described.chain_top = describe(simple.rgpElement[simple.cElement - 1]->pCertContext);
  }
  if (chain != nullptr) ::CertFreeCertificateChain(chain);
  return described;
}

std::string utc_now_text() {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  return text;
}

}  // namespace hub
