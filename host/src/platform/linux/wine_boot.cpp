#include "platform/linux/wine_boot.h"

#include <chrono>

#include "core/strings.h"
#include "platform/linux/os_error.h"
#include "platform/linux/spawn.h"
#include "platform/linux/wine_install.h"
#include "platform/linux/wine_prefix.h"

namespace hub::platform::linux_impl {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The folder was missing or empty before the Hub began, so all that is in it now is Wine's.
void undo(const fs::path& folder, bool existed, const std::vector<std::string>& environment) {
  spawn_and_wait({"wineserver", "-k"}, environment);
  std::error_code error;
  if (!existed) {
    fs::remove_all(folder, error);
    return;
  }
  for (const auto& entry : fs::directory_iterator(folder, error))
    fs::remove_all(entry.path(), error);
}

}  // namespace

ErrorOr<BootOutcome> make_prefix(const fs::path& folder,
                                 const std::function<void(int seconds)>& progress,
                                 const std::function<bool()>& cancelled) {
  TRY(accept_as_prefix(folder));
  if (prefix_state(folder) == PrefixState::Ready) return BootOutcome::Made;
  if (!on_path("wineboot") || !on_path("wineserver")) return fail(*wine_missing());

  std::error_code error;
  const bool existed = fs::exists(folder, error);
  if (int made = make_directories(folder); made != 0) return std::unexpected(os_error(made));
  const std::vector<std::string> environment{"WINEPREFIX=" + folder.string()};
  const auto start = Clock::now();
  int reported = 0;
  auto keep_going = [&] {
    if (cancelled()) return false;
    int seconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
    if (seconds > reported) progress(reported = seconds);
    return true;
  };

  for (const auto& step :
       {std::vector<std::string>{"wineboot", "-i"}, std::vector<std::string>{"wineserver", "-w"}}) {
    WatchedChild child = spawn_and_watch(step, environment, keep_going);
    if (child.start_error != 0) {
      undo(folder, existed, environment);
      return std::unexpected(os_error(child.start_error));
    }
    if (child.end == ChildEnd::Stopped) {
      undo(folder, existed, environment);
      return BootOutcome::Cancelled;
    }
    if (child.exit_status != 0) {
      undo(folder, existed, environment);
      return fail(concat(step[0], " could not make a Wine prefix in ", folder.string(),
                         " (exit status ", child.exit_status, ")"));
    }
  }
  if (prefix_state(folder) != PrefixState::Ready) {
    return fail(concat("wineboot ended, but ", folder.string(), " is still no Wine prefix"));
  }
  return BootOutcome::Made;
}

}  // namespace hub::platform::linux_impl
