#pragma once

#include "bridge/command_table.h"

// The page's commands for the plug-in bridge to the DAW (yabridge), each on a worker. The tool
// is looked for on every call, so one installed while the Hub runs is found.
//
// plugin_bridge_status {products?: [{id, paths: [text]}]}
//   paths as scan_installed_products gave them (Windows "C:\..." or native paths).
//   Without the tool:  {"found": false, "reason": "not_found" | "no_bridge_on_this_system",
//                       "message": text}
//   With it:           {"found": true, "tool": path, "folders": [path],
//                       "plugins": [{"path", "folder", "format", "state"}],
//                       "products": [{"id", "state", "paths": [{"path", "state"}]}]}
//   state: "synced" | "not_yet_synced" | "not_bridged"; a product's state is its least synced
//   path's ("not_bridged" when it has none). A failed `status` run is an error: its line.
// plugin_bridge_add_folder {folder: text}
//   A folder inside the Hub's Wine prefix's drive_c (native or "C:\..."), refused otherwise.
//   {"folder": path as the tool keeps it, "added": bool (false when already bridged),
//    "folders": [path]}
// plugin_bridge_sync {}
//   {"outcome": "ok", "summary": text} | {"outcome": "failed", "error": the tool's line}
// Without the tool, add_folder and sync fail with a text that says so.
namespace hub::daw_bridge {

ErrorOr<void> register_daw_bridge_commands(CommandTable& table);

}  // namespace hub::daw_bridge
