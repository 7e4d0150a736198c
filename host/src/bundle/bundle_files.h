#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace hub::bundle {

// Where a listed `file` lies in the bundle `folder`. Refused when the text is no
// "installers/<name>" or when the installers folder or the file is a link or no plain file:
// a link could lead anywhere. A file that is not there passes; the caller says it is missing.
ErrorOr<std::filesystem::path> installer_path(const std::filesystem::path& folder,
                                              std::string_view file);

// The file's bytes; nothing when there is no such file.
ErrorOr<std::optional<std::string>> read_small_file(const std::filesystem::path& path);

// Whether a plain file is at `path` (a link is none).
bool plain_file_exists(const std::filesystem::path& path);

}  // namespace hub::bundle
