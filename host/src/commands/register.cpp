/*
 * Wires the Hub's commands to the real services: the system fetcher, the hash, the signature
 * checks and the unzipper. The first registration that fails ends the function with its error, and
 * nothing here takes back the commands added before it.
 */
#include "commands/register.h"

#include "archive/zip_reader.h"
#include "bundle/bundle_commands.h"
#include "commands/app_commands.h"
#include "crypto/manifest_trust.h"
#include "crypto/minisign.h"
#include "crypto/sha256.h"
#include "daw_bridge/daw_bridge_commands.h"
#include "diagnose/diagnose_command.h"
#include "net/system_connection_check.h"
#include "net/system_fetcher.h"
#include "products/product_commands.h"
#include "update/commands.h"

namespace hub {

// Also handed to the bundle commands below as their manifest check.
ErrorOr<Json> check_release_manifest(std::string_view text) {
  return verify_release_manifest(text, trusted_manifest_keys());
}

ErrorOr<void> register_hub_commands(CommandTable& table) {
  TRY(register_app_commands(table));
  // The product and the bundle commands get the same fetcher and hash.
  InstallerDownloadServices downloads{.fetcher = make_system_fetcher(), .sha256 = make_sha256};
  TRY(register_product_commands(table, downloads));
  TRY(bundle::register_bundle_commands(table, downloads, check_release_manifest));
  // Without the build macro this stays empty, and the diagnosis gets no account service.
  std::optional<std::string> account_service;
#ifdef HUB_ACCOUNT_SERVICE_URL
  if (std::string_view(HUB_ACCOUNT_SERVICE_URL) != "") account_service = HUB_ACCOUNT_SERVICE_URL;
#endif
  TRY(diagnose::register_diagnose_commands(
      table, {.checker = make_system_connection_checker(),
              .update_endpoints = update::built_in_update_settings().endpoints,
              .account_service = std::move(account_service)}));
  TRY(daw_bridge::register_daw_bridge_commands(table));
  return {};
}

// Makes its own fetcher, so it does not depend on register_hub_commands having run.
ErrorOr<void> register_update_facility(CommandTable& table) {
  TRY(update::register_update_commands(
      table, update::built_in_update_settings(),
      update::system_update_ports(make_system_fetcher(), crypto::verify_minisign,
                                  archive::unzip_into)));
  return {};
}

}  // namespace hub
