#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/configuration.h"
#include "bridge/dispatcher.h"
#include "bundle/bundle_commands.h"
#include "commands/capability.h"
#include "commands/register.h"
#include "commands/wine_prefix_commands.h"
#include "core/startup_trace.h"
#include "credentials/credential_commands.h"
#include "platform/folder_dialog.h"
#include "platform/platform.h"
#include "products/download.h"

namespace {

struct ConfigurationJob {
  hub::ErrorOr<std::unique_ptr<hub::AppConfiguration>> result = hub::fail("not built");
};

// An installer write still running gets this long to end before its partial file goes.
constexpr std::chrono::seconds kWriteGrace{2};

[[noreturn]] void end_process(int status) {
  hub::installer_writes().close(kWriteGrace);
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still be inside a download; static destructors must not race them.
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Kept before the toolkit sees them, so a restart passes on exactly what we were given.
  const std::vector<std::string> arguments(argv, argv + argc);
  hub::startup_trace::mark("main");
  hub::platform::reap_children_of_previous_image();

  ConfigurationJob job;
  constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;
  if (!hub::platform::run_on_thread_with_stack(
          kConfigurationStack,
          [](void* data) {
            static_cast<ConfigurationJob*>(data)->result = hub::build_configuration();
          },
          &job)) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    end_process(101);
  }
  if (!job.result) {
    std::cerr << "building the application configuration failed: " << job.result.error().message()
              << "\n";
    end_process(101);
  }
  auto& config = **job.result;
  hub::startup_trace::mark("configuration");

  if (auto update = hub::register_update_facility(config.commands); !update) {
    std::cerr << "error while running Halvane Hub: " << update.error().message() << "\n";
    end_process(101);
  }
  // Only the window keeps the session token: the command runner has no credential commands,
  // and no credential store library to load.
  if (auto credentials = hub::register_credential_commands(config.commands); !credentials) {
    std::cerr << "error while running Halvane Hub: " << credentials.error().message() << "\n";
    end_process(101);
  }

  if (auto folders =
          hub::bundle::register_choose_folder(config.commands, hub::platform::choose_folder_dialog);
      !folders) {
    std::cerr << "error while running Halvane Hub: " << folders.error().message() << "\n";
    end_process(101);
  }
  if (auto prefix =
          hub::register_wine_prefix_commands(config.commands, hub::platform::choose_folder_dialog);
      !prefix) {
    std::cerr << "error while running Halvane Hub: " << prefix.error().message() << "\n";
    end_process(101);
  }

  std::shared_ptr<hub::AppControl> control;
  auto restart = config.commands.add(
      "restart_hub", {.handler = [&control](hub::CallContext&) -> hub::ErrorOr<hub::Json> {
                        if (control) control->request_restart();
                        return hub::Json(nullptr);
                      },
                      .answers = hub::Answers::Never});
  if (!restart) {
    std::cerr << "building the application configuration failed: " << restart.error().message()
              << "\n";
    end_process(101);
  }

  // Never destroyed: tasks still running at exit end with the process.
  auto* workers = new hub::WorkerPool(4);
  // Off the window's path: what an earlier Hub left half written when it was ended.
  workers->post([] { hub::installer_writes().remove_stale_partials(hub::installer_folder()); });
  hub::Dispatcher dispatcher(config.commands, *workers);
  auto window = std::make_shared<hub::WindowContext>();
  window->label = "main";
  window->capability = hub::main_window_capability();

  auto outcome = hub::run_shell(config.shell, dispatcher, window, control);
  if (!outcome) {
    std::cerr << "error while running Halvane Hub: " << outcome.error().message() << "\n";
    end_process(101);
  }
  if (*outcome == hub::ShellExit::Restart) {
    hub::installer_writes().close(kWriteGrace);
    hub::platform::remember_children_for_next_image();
    hub::platform::exec_self(arguments);
    // The new instance could not start; this one still ends as asked.
  }
  end_process(0);
}
