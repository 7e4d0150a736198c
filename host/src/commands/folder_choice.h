#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "core/error.h"
#include "platform/folder_dialog.h"

namespace hub {

// The system's folder dialog: the chosen folder, or nothing when the user cancelled.
using FolderChooser =
    std::function<ErrorOr<std::optional<std::filesystem::path>>(platform::FolderPurpose)>;

// The chooser's answer, or the test setting's folder in its place (no dialog). Without a
// chooser (hubctl) only the test setting can answer.
ErrorOr<std::optional<std::filesystem::path>> choose_folder_with(platform::FolderPurpose purpose,
                                                                 const FolderChooser& chooser);

}  // namespace hub
