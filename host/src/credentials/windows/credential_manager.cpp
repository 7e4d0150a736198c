/*
 * Keeps each secret as a generic credential whose target is a fixed prefix plus the name. All
 * three operations build that target through target(), so changing the prefix would lose sight of
 * credentials already stored. A missing credential is no failure: load() answers nothing and
 * remove() succeeds.
 */
#include <windows.h>
// wincred.h needs the types windows.h brings.
#include <wincred.h>

#include <string>

#include "credentials/credential_store.h"

// Windows Credential Manager: generic credentials, protected per user by the system.
namespace hub::credentials {
namespace {

std::wstring widen(std::string_view text) {
  // MultiByteToWideChar reports an error for a length of zero, so empty text returns early.
  if (text.empty()) return {};
  // The first call only counts the wide characters; given an explicit length, it adds no
  // terminator.
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::wstring target(std::string_view name) {
  return L"Halvane Hub/" + widen(name);
}

}  // namespace

ErrorOr<void> store(std::string_view name, std::string_view secret) {
  std::wstring key = target(name);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  // Points into key, which must therefore live until CredWriteW returns.
  credential.TargetName = key.data();
  credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
  // Kept across logons of this user, on this computer only.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&credential, 0))
    return std::unexpected(Error::from_os(static_cast<int>(GetLastError())));
  return {};
}

ErrorOr<std::optional<std::string>> load(std::string_view name) {
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target(name).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) return std::nullopt;
    return std::unexpected(Error::from_os(static_cast<int>(error)));
  }
  // The blob has a size and no terminator, so the length is passed along.
  std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob),
                     credential->CredentialBlobSize);
  // Must come after the copy and before CredFree, which gives the memory back.
  SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
  CredFree(credential);
  return secret;
}

ErrorOr<void> remove(std::string_view name) {
  if (!CredDeleteW(target(name).c_str(), CRED_TYPE_GENERIC, 0) &&
      GetLastError() != ERROR_NOT_FOUND) {
    return std::unexpected(Error::from_os(static_cast<int>(GetLastError())));
  }
  return {};
}

}  // namespace hub::credentials
