#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "daw_bridge/tool_output.h"

// The tool's four operations the Hub uses, each one run of the program. A failed run's error
// is the tool's own line (failure_line).
namespace hub::daw_bridge {

ErrorOr<std::vector<std::string>> list_folders(const std::filesystem::path& tool);
ErrorOr<void> add_folder(const std::filesystem::path& tool, const std::filesystem::path& folder);
ErrorOr<StatusReport> read_status(const std::filesystem::path& tool);

enum class SyncResult { Ok, Failed };
struct SyncOutcome {
  SyncResult result = SyncResult::Failed;
  // The tool's summary line when it went well, its error line when not.
  std::string line;
};
SyncOutcome sync_plugins(const std::filesystem::path& tool);

}  // namespace hub::daw_bridge
