/*
 * Builds the two sets of command names that callers may use. The window's set starts as a copy of
 * the runner's, so a name added to the runner's set reaches both.
 */
#include "commands/capability.h"

namespace hub {

std::set<std::string, std::less<>> command_runner_capability() {
  return {
      "get_platform",
      "get_app_version",
      "scan_installed_products",
      "download_installer",
      "new_download_handle",
      "cancel_download",
      "launch_installer",
      "open_external_url",
      "hub_update_check",
      "hub_update_download",
      "hub_update_install",
      "hub_update_download_and_install",
      "restart_hub",
      "close_handle",
      "running_plugin_hosts",
      "choose_folder",
      "finish_bundle",
      "read_bundle",
      "copy_bundle_installer",
      "diagnose_connection",
      "wine_prefix",
      "choose_wine_prefix",
      "create_wine_prefix",
      "use_default_wine_prefix",
      "plugin_bridge_status",
      "plugin_bridge_add_folder",
      "plugin_bridge_sync",
  };
}

std::set<std::string, std::less<>> main_window_capability() {
  auto allowed = command_runner_capability();
  // A command meant for the window alone belongs here, as anything in the set above is open to the
  // command runner too.
  allowed.insert({"credential_store", "credential_load", "credential_delete"});
  return allowed;
}

}  // namespace hub
