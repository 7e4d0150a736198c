/*
 * Turns yabridgectl's printed text into folders, plug-in records and a one-line reason for a
 * failure. All parsing starts from output_lines, which splits, cuts and strips the text so that
 * later matching sees plain words. parse_status carries the latest folder line forward and gives
 * the plug-in lines after it to that folder, so line order matters.
 */
#include "daw_bridge/tool_output.h"

#include "core/strings.h"

namespace hub::daw_bridge {
namespace {

// Drops terminal escapes ("\x1b[32m"): the tool colours words when it thinks it talks to one.
std::string without_escapes(std::string_view line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      // In "\x1b[32mok" this steps to the "3", the loop stops at the "m", and the outer ++i passes
      // it, leaving "ok". An escape without a final letter swallows the rest of the line.
      i += 2;
      while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;
      continue;
    }
    if (line[i] == '\r') continue;
    text.push_back(line[i]);
  }
  return text;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

PluginSync sync_of(std::string_view word) {
  if (word == "synced") return PluginSync::Synced;
  if (word == "not yet synced") return PluginSync::NotYetSynced;
  return PluginSync::NeedsSync;
}

}  // namespace

std::vector<std::string> output_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    // A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    auto line = text.substr(0, end);
    // The cut comes before the escapes are removed, so they count towards the limit.
    lines.push_back(without_escapes(line.substr(0, kMaxLineBytes)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string> parse_list(std::string_view text) {
  std::vector<std::string> folders;
  for (const auto& line : output_lines(text)) {
    auto folder = trimmed(line);
    if (folder.empty() || folder.front() != '/') continue;
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    folders.emplace_back(folder);
    if (folders.size() == kMaxFolders) break;
  }
  return folders;
}

StatusReport parse_status(std::string_view text) {
  StatusReport report;
  std::optional<std::string> folder;
  for (const auto& line : output_lines(text)) {
    std::string_view view = line;
    // A folder line is the only unindented absolute path ending in '/'; settings lines are
    // "name: value".
    if (!view.empty() && view.front() == '/' && view.back() == '/') {
      // Reading stops here rather than skipping the line, because the plug-ins below it would
      // otherwise be filed under the previous folder.
      if (report.folders.size() == kMaxFolders) break;
      auto name = view;
      while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
      folder = std::string(name);
      report.folders.push_back(*folder);
      continue;
    }
    // Indented lines before the first folder line have no folder to belong to and are passed over.
    if (!folder || !view.starts_with("  ")) continue;
    // Searching from the right lets a file name contain " :: " itself. Under folder /v, "
    // a/x.vst3 :: VST3, extra, synced" gives path /v/a/x.vst3, format "VST3" and state "synced";
    // details in between are ignored. With a single comma, both searches find the same one.
    auto separator = view.rfind(" :: ");
    if (separator == std::string_view::npos) continue;
    auto relative = trimmed(view.substr(0, separator));
    auto details = view.substr(separator + 4);
    auto first_comma = details.find(',');
    auto last_comma = details.rfind(',');
    if (relative.empty() || first_comma == std::string_view::npos) continue;
    std::string path =
        relative.front() == '/' ? std::string(relative) : concat(*folder, "/", relative);
    report.plugins.push_back({.path = std::move(path),
                              .folder = *folder,
                              .format = std::string(trimmed(details.substr(0, first_comma))),
                              .sync = sync_of(trimmed(details.substr(last_comma + 1)))});
    if (report.plugins.size() == kMaxPlugins) break;
  }
  return report;
}

std::string failure_line(std::string_view action, const ToolRun& run) {
  if (run.end == RunEnd::TimedOut) return concat("yabridgectl ", action, " did not finish in time");
  auto lines = output_lines(run.err);
  // The tool's errors read "Error: WHAT", then a blank line, "Caused by:" and indented causes.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = trimmed(lines[i]);
    if (!line.starts_with("Error: ") && !line.starts_with("error: ")) continue;
    std::string text(line);
    bool causes = false;
    // The lines "Error: A", "", "Caused by:", "0: B", "1: C" become "Error: A: B: C". Lines before
    // "Caused by:" are left out, and joining stops once the text reaches the limit.
    for (std::size_t j = i + 1; j < lines.size() && text.size() < kMaxLineBytes; ++j) {
      std::string_view next = trimmed(lines[j]);
      if (next == "Caused by:") {
        causes = true;
      } else if (causes && !next.empty()) {
        // Causes are numbered ("0: ...") when there are several.
        auto colon = next.find(": ");
        // Just an all-digit prefix is removed, so a cause such as "file: missing" stays whole. The
        // colon > 0 test is needed because an empty prefix also contains no non-digit.
        if (colon != std::string_view::npos && colon > 0 &&
            next.substr(0, colon).find_first_not_of("0123456789") == std::string_view::npos)
          next.remove_prefix(colon + 2);
        text = concat(text, ": ", next);
      }
    }
    return text.substr(0, kMaxLineBytes);
  }
  // Without an error line, the last line that is not blank is used.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (auto line = trimmed(*it); !line.empty()) return std::string(line);
  }
  if (run.end == RunEnd::Signalled)
    return concat("yabridgectl ", action, " was ended by signal ", std::to_string(run.status));
  return concat("yabridgectl ", action, " ended with exit status ", std::to_string(run.status));
}

}  // namespace hub::daw_bridge
