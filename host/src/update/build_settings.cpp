#include "update/settings.h"

#include "core/test_switches.h"

// Both come from update_settings.cmake; a build without them is a packaging mistake.
#if !defined(HUB_UPDATE_ENDPOINT) || !defined(HUB_UPDATE_PUBKEY)
#error "HUB_UPDATE_ENDPOINT and HUB_UPDATE_PUBKEY must be defined by update_settings.cmake"
#endif

namespace hub::update {

UpdateSettings built_in_update_settings() {
  auto endpoint = test_switches::update_endpoint();
  return {
      .endpoints = {endpoint && !endpoint->empty() ? *endpoint : HUB_UPDATE_ENDPOINT},
      .pubkey = HUB_UPDATE_PUBKEY,
      .install_mode = InstallMode::Passive,
      .installer_args = {},
  };
}

}  // namespace hub::update
