// The credential store in a process of its own, so a test can point it at a private session bus
// and keyring: libsecret keeps its bus connection for the life of a process.
//
//   credential_probe store NAME SECRET   prints "stored" or "error TEXT"
//   credential_probe load NAME           prints "token SECRET", "absent" or "error TEXT"
//   credential_probe lock                locks the default collection, prints "locked"
#include <libsecret/secret.h>

#include <cstdio>
#include <string>

#include "credentials/credential_store.h"

namespace {

int answer(const std::string& line) {
  std::printf("%s\n", line.c_str());
  return 0;
}

std::string error_text(GError* error) {
  std::string text = "error " + std::string(error != nullptr ? error->message : "no answer");
  if (error != nullptr) g_error_free(error);
  return text;
}

int lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) return answer(error_text(error));
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(service);
  if (collection == nullptr) return answer(error_text(error));
  GList* objects = g_list_append(nullptr, collection);
  gint count = secret_service_lock_sync(nullptr, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  if (error != nullptr) return answer(error_text(error));
  return answer(count == 1 ? "locked" : "error nothing locked");
}

}  // namespace

int main(int argc, char** argv) {
  std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "store" && argc == 4) {
    auto stored = hub::credentials::store(argv[2], argv[3]);
    return answer(stored ? "stored" : "error " + stored.error().message());
  }
  if (verb == "load" && argc == 3) {
    auto loaded = hub::credentials::load(argv[2]);
    if (!loaded) return answer("error " + loaded.error().message());
    return answer(*loaded ? "token " + **loaded : "absent");
  }
  if (verb == "lock" && argc == 2) return lock_default_collection();
  std::fprintf(stderr, "usage: credential_probe store NAME SECRET | load NAME | lock\n");
  return 2;
}
