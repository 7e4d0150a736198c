/*
 * Stores, finds and deletes secrets as libsecret items that carry one attribute, the credential's
 * name. All three operations use the same schema and attribute, which is how a later call finds
 * what store() wrote. The calls are synchronous and block their thread until the service answers.
 * Failures come back as GError objects, which take() turns into an Error and frees.
 */
#include <libsecret/secret.h>

#include <string>

#include "credentials/credential_store.h"

// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
namespace hub::credentials {
namespace {

const SecretSchema* schema() {
  // Static because libsecret gets a pointer to it. The attribute list ends at the entry with the
  // null name.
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

// Takes ownership of the GError: the message is copied before the free, and the caller must not
// touch the pointer afterwards.
Error take(GError* error, const char* what) {
  std::string text = std::string("credential store: ") + what + ": " +
                     (error != nullptr ? error->message : "no answer");
  if (error != nullptr) g_error_free(error);
  return Error(text);
}

}  // namespace

ErrorOr<void> store(std::string_view name, std::string_view secret) {
  // GLib requires the error pointer to be null before the call.
  GError* error = nullptr;
  std::string key(name);
  std::string value(secret);
  std::string label = "Halvane Hub (" + key + ")";
  // The attribute pairs are variadic, so the last nullptr must stay to end them. An item with the
  // same attributes is replaced, not doubled.
  if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                  nullptr, &error, "name", key.c_str(), nullptr)) {
    return std::unexpected(take(error, "could not store"));
  }
  return {};
}

// Searched without unlocking: asked to unlock, libsecret answers "no item" once the user
// dismisses the prompt or no prompter exists, and the page would then drop the session.
ErrorOr<std::optional<std::string>> load(std::string_view name) {
  GError* error = nullptr;
  std::string key(name);
  GHashTable* attributes = secret_attributes_build(schema(), "name", key.c_str(), nullptr);
  // Without SECRET_SEARCH_ALL an unlocked match comes before a locked one.
  GList* items = secret_service_search_sync(nullptr, schema(), attributes,
                                            SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
  g_hash_table_unref(attributes);
  // A null list alone could mean failure or no match, so the error is checked first.
  if (error != nullptr) return std::unexpected(take(error, "could not read"));
  if (items == nullptr) return std::nullopt;
  auto* item = static_cast<SecretItem*>(items->data);
  bool locked = secret_item_get_locked(item) != FALSE;
  // This returns a reference of our own, so the value outlives the items freed next; it is
  // released once the bytes are copied.
  SecretValue* secret = locked ? nullptr : secret_item_get_secret(item);
  g_list_free_full(items, g_object_unref);
  if (locked) return fail("credential store: locked");
  if (secret == nullptr) return fail("credential store: could not read: the item has no secret");
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret, &length);
  std::string value(bytes, length);
  secret_value_unref(secret);
  return value;
}

ErrorOr<void> remove(std::string_view name) {
  GError* error = nullptr;
  std::string key(name);
  // The result is false both when nothing matched and on failure, so only the error decides, and
  // deleting an absent name succeeds.
  secret_password_clear_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take(error, "could not delete"));
  return {};
}

}  // namespace hub::credentials
