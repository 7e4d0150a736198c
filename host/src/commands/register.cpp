#include "commands/register.h"

#include "commands/app_commands.h"
#include "credentials/credential_commands.h"
#include "crypto/sha256.h"
#include "net/curl_fetcher.h"
#include "products/product_commands.h"

namespace hub {

ErrorOr<void> register_hub_commands(CommandTable& table) {
  TRY(register_app_commands(table));
  TRY(register_credential_commands(table));
  TRY(register_product_commands(table, {.fetcher = make_curl_fetcher(), .sha256 = make_sha256}));
  return {};
}

}  // namespace hub
