#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace hub::archive {

// Unpacks a ZIP archive held in memory into `folder`. Every entry is checked before anything
// is written: a name that could land outside the folder (see unsafe_zip_entry_name) or a
// symbolic-link entry refuses the whole archive. Answers the files written, relative to the
// folder, in archive order.
ErrorOr<std::vector<std::filesystem::path>> unzip_into(std::string_view archive,
                                                       const std::filesystem::path& folder);

}  // namespace hub::archive
