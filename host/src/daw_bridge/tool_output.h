#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw_bridge/tool.h"

// Reads what yabridgectl prints. Its output is outside input: every line and count is capped
// and anything that does not look like the documented form is passed over.
namespace hub::daw_bridge {

inline constexpr std::size_t kMaxLineBytes = 4096;
inline constexpr std::size_t kMaxFolders = 256;
inline constexpr std::size_t kMaxPlugins = 10'000;

// What `status` says of one plug-in. "synced" is the tool's word for a plug-in set up in the
// bridge; "not yet synced" for one found but not set up. Other words (a link where a copy was
// expected, a folder where a file was) mean the bridge needs a sync too.
enum class PluginSync { Synced, NotYetSynced, NeedsSync };

struct StatusPlugin {
  std::string path;    // the bridged folder joined with the line's relative path
  std::string folder;  // the bridged folder, without a trailing slash
  std::string format;  // "VST2", "VST3", "CLAP", as the tool names it
  PluginSync sync = PluginSync::NotYetSynced;
};

struct StatusReport {
  std::vector<std::string> folders;
  std::vector<StatusPlugin> plugins;
};

// The output's lines, colour codes taken out, each cut to kMaxLineBytes.
std::vector<std::string> output_lines(std::string_view text);

// `list`: one bridged folder per line.
std::vector<std::string> parse_list(std::string_view text);

// `status`: settings lines, then per bridged folder a line with the folder (ending in '/')
// and one indented line per plug-in, "  RELATIVE :: FORMAT, DETAILS..., STATE".
StatusReport parse_status(std::string_view text);

// The line that says why a run failed: the tool's "Error: ..." line with its causes, else its
// last line on standard error, else a text naming how it ended.
std::string failure_line(std::string_view action, const ToolRun& run);

}  // namespace hub::daw_bridge
