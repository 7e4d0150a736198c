#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bridge/dispatcher.h"
#include "core/error.h"

namespace hub {

// Developer tools, the default context menu and the browser's reload and zoom keys: off in
// release builds.
enum class BrowserTools { Off, On };

struct ShellOptions {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  // Development build: load the page from the dev server instead of the embedded files.
  std::optional<std::string> dev_server_url;
  // Lets a WebDriver session drive the window; only for end-to-end tests.
  bool automation = false;
  std::filesystem::path profile_dir;
  BrowserTools browser_tools = BrowserTools::Off;
};

enum class ShellExit { Closed, Restart };

// The shell asks the loop to end; once it has, the caller restarts the Hub.
class AppControl {
 public:
  virtual ~AppControl() = default;
  virtual void request_restart() = 0;
};

// Opens the main window and runs the event loop on this thread until the window closes or
// a restart is requested. `window` receives the shell's channel sink.
ErrorOr<ShellExit> run_shell(const ShellOptions& options, Dispatcher& dispatcher,
                             const std::shared_ptr<WindowContext>& window,
                             std::shared_ptr<AppControl>& control);

}  // namespace hub
