#pragma once

#include <filesystem>
#include <optional>

#include "core/error.h"

// The system's folder dialog. Only the window's program links it: hubctl has no window.
namespace hub::platform {

enum class FolderPurpose { Export, Import, WinePrefix };

// Shows the dialog over the Hub's window and waits for the user: the chosen folder, or nothing
// when the dialog was cancelled. Call it from a worker thread, never from the window's own:
// the dialog runs on the window's loop, which must stay free to run it.
ErrorOr<std::optional<std::filesystem::path>> choose_folder_dialog(FolderPurpose purpose);

}  // namespace hub::platform
