#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "result.h"

namespace devservices {

// Runs a tool to completion with its output going to `log_file`; fails with the log's
// tail when the tool cannot start or exits non-zero.
Result<void> run_tool(const std::vector<std::string>& argv, const std::filesystem::path& log_file);

}  // namespace devservices
