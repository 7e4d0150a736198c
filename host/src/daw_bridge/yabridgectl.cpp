#include "daw_bridge/yabridgectl.h"

#include <chrono>
#include <mutex>

namespace hub::daw_bridge {
namespace {

using namespace std::chrono_literals;

// status and sync look into every plug-in file (the tool runs winedump on each), so they may
// take long on a large collection; list and add only touch the tool's settings.
constexpr RunLimits kQuick{.time = 15s, .output_bytes = 64 << 10};
constexpr RunLimits kScan{.time = 180s, .output_bytes = 4 << 20};
constexpr RunLimits kSync{.time = 600s, .output_bytes = 1 << 20};

// The tool rewrites its settings file on add and its output folders on sync: one run at a time.
std::mutex runs;

ErrorOr<ToolRun> run_checked(const std::filesystem::path& tool, std::string_view action,
                             std::vector<std::string> arguments, const RunLimits& limits) {
  std::scoped_lock lock(runs);
  auto run = run_tool(tool, arguments, limits);
  if (!run)
    return std::unexpected(Error("yabridgectl could not be started: " + run.error().message()));
  if (run->end != RunEnd::Exited || run->status != 0) return fail(failure_line(action, *run));
  return run;
}

}  // namespace

ErrorOr<std::vector<std::string>> list_folders(const std::filesystem::path& tool) {
  auto run = TRY(run_checked(tool, "list", {"list"}, kQuick));
  return parse_list(run.out);
}

ErrorOr<void> add_folder(const std::filesystem::path& tool, const std::filesystem::path& folder) {
  TRY(run_checked(tool, "add", {"add", folder.string()}, kQuick));
  return {};
}

ErrorOr<StatusReport> read_status(const std::filesystem::path& tool) {
  auto run = TRY(run_checked(tool, "status", {"status"}, kScan));
  return parse_status(run.out);
}

SyncOutcome sync_plugins(const std::filesystem::path& tool) {
  auto run = run_checked(tool, "sync", {"sync"}, kSync);
  if (!run) return {.result = SyncResult::Failed, .line = run.error().message()};
  // The last line that says how many were set up; warnings about leftovers come before it.
  std::string summary = "yabridgectl sync finished";
  for (const auto& line : output_lines(run->out)) {
    if (line.starts_with("Finished setting up")) summary = line;
  }
  return {.result = SyncResult::Ok, .line = std::move(summary)};
}

}  // namespace hub::daw_bridge
