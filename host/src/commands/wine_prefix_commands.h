#pragma once

#include "bridge/command_table.h"
#include "commands/folder_choice.h"

namespace hub {

// The Wine prefix the Hub installs into, where the Hub runs Windows installers through Wine.
// Each command answers the prefix in use as one record:
//   {"path", "source": "chosen" | "environment" | "default",
//    "state": "ready" | "absent" | "not-prefix", "notice": text or null,
//    "wineMissing": text or null}
// wine_prefix {} -> the record.
// choose_wine_prefix {} -> the record once the chosen folder is saved as the prefix; null when
//   the dialog was cancelled; an error text for a folder that is not a prefix.
// create_wine_prefix {"rid"?, "onProgress"?} -> the record once the prefix in use is made;
//   null when cancelled (cancel_download with the rid). Progress: {"seconds"} once a second.
// use_default_wine_prefix {} -> the record once the chosen folder is forgotten, so WINEPREFIX
//   or ~/.wine serves again.
// Only the Linux build registers them: the page takes "not found" as "no prefix here".
ErrorOr<void> register_wine_prefix_commands(CommandTable& table, FolderChooser chooser);

}  // namespace hub
