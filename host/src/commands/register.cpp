#include "commands/register.h"

#include "archive/zip_reader.h"
#include "commands/app_commands.h"
#include "crypto/minisign.h"
#include "crypto/sha256.h"
#include "net/system_fetcher.h"
#include "products/product_commands.h"
#include "update/commands.h"

namespace hub {

ErrorOr<void> register_hub_commands(CommandTable& table) {
  TRY(register_app_commands(table));
  TRY(register_product_commands(table, {.fetcher = make_system_fetcher(), .sha256 = make_sha256}));
  return {};
}

ErrorOr<void> register_update_facility(CommandTable& table) {
  TRY(update::register_update_commands(
      table, update::built_in_update_settings(),
      update::system_update_ports(make_system_fetcher(), crypto::verify_minisign,
                                  archive::unzip_into)));
  return {};
}

}  // namespace hub
