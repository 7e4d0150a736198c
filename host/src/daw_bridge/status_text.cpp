/*
 * Builds hubctl's plain text from the JSON answer. Without the tool it is the message alone;
 * otherwise the tool's path, the folders and then the plug-ins follow in the answer's order.
 */
#include "daw_bridge/status_text.h"

#include "core/strings.h"

namespace hub::daw_bridge {
namespace {

std::string text_of(const Json& value) {
  // A value of another type becomes empty text rather than an error.
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string shown_state(const std::string& state) {
  if (state == "synced") return "synced";
  if (state == "not_yet_synced") return "not yet synced";
  return "not in a bridged folder";
}

}  // namespace

std::string status_text(const Json& answer) {
  if (!answer.value("found", false)) return concat(text_of(answer["message"]), "\n");
  std::string text = concat("yabridgectl: ", text_of(answer["tool"]), "\n");
  const Json& folders = answer["folders"];
  text += folders.empty() ? "No bridged folders\n" : "Bridged folders:\n";
  for (const auto& folder : folders) text += concat("  ", text_of(folder), "\n");
  const Json& plugins = answer["plugins"];
  if (!plugins.empty()) text += "Plug-ins:\n";
  for (const auto& plugin : plugins) {
    auto state = shown_state(text_of(plugin["state"]));
    // Pads to 16 columns so the paths line up: "synced" gets ten spaces, "not yet synced" two. The
    // max keeps resize from cutting longer text.
    state.resize(std::max<std::size_t>(state.size(), 16), ' ');
    text += concat("  ", state, text_of(plugin["path"]), " (", text_of(plugin["format"]), ")\n");
  }
  return text;
}

}  // namespace hub::daw_bridge
