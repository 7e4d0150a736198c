#include <libsecret/secret.h>

#include <string>

#include "credentials/credential_store.h"

// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
namespace hub::credentials {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.halvane.softwarecenter.Credential",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &kSchema;
}

Error take(GError* error, const char* what) {
  std::string text = std::string("credential store: ") + what + ": " +
                     (error != nullptr ? error->message : "no answer");
  if (error != nullptr) g_error_free(error);
  return Error(text);
}

}  // namespace

ErrorOr<void> store(std::string_view name, std::string_view secret) {
  GError* error = nullptr;
  std::string key(name);
  std::string value(secret);
  std::string label = "Halvane Hub (" + key + ")";
  if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                  nullptr, &error, "name", key.c_str(), nullptr)) {
    return std::unexpected(take(error, "could not store"));
  }
  return {};
}

ErrorOr<std::optional<std::string>> load(std::string_view name) {
  GError* error = nullptr;
  std::string key(name);
  gchar* secret =
      secret_password_lookup_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take(error, "could not read"));
  if (secret == nullptr) return std::nullopt;
  std::string value(secret);
  secret_password_free(secret);
  return value;
}

ErrorOr<void> remove(std::string_view name) {
  GError* error = nullptr;
  std::string key(name);
  secret_password_clear_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take(error, "could not delete"));
  return {};
}

}  // namespace hub::credentials
