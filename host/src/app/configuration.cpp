/*
 * Gathers the window settings and the command registry into one heap object that the caller owns,
 * or returns the error if registering the commands fails.
 */
#include "app/configuration.h"

#include "commands/register.h"
#include "core/app_info.h"
#include "core/test_switches.h"
#include "platform/platform.h"

namespace hub {

ErrorOr<std::unique_ptr<AppConfiguration>> build_configuration() {
  auto config = std::make_unique<AppConfiguration>();
  config->shell.title = std::string(app::kProductName);
  config->shell.width = 1120;
  config->shell.height = 720;
  config->shell.min_width = 900;
  config->shell.min_height = 640;
  config->shell.profile_dir = platform::profile_dir();
#ifdef HUB_DEV_SERVER_URL
  config->shell.dev_server_url = HUB_DEV_SERVER_URL;
#endif
  config->shell.automation = test_switches::automation();
  // The conditional binds more loosely than ||, so either a release build or the switch turns the
  // tools off.
  config->shell.browser_tools = HUB_RELEASE_BUILD || test_switches::browser_tools_off()
                                    ? BrowserTools::Off
                                    : BrowserTools::On;
  TRY(register_hub_commands(config->commands));
  return config;
}

}  // namespace hub
