/*
 * Keeps the commands by name and opens the progress channel that a call's arguments refer to.
 */
#include "bridge/command_table.h"

#include "core/strings.h"

namespace hub {

ErrorOr<std::unique_ptr<Channel>> CallContext::channel(std::string_view key) const {
  const Json* value = args_.find(key);
  if (value == nullptr) return std::unexpected(args_.error(key, "missing required key"));
  auto id = decode_channel_ref(*value, std::string(key));
  // The decoder's text becomes the reason, so this failure names key and command just as a missing
  // key does.
  if (!id) return std::unexpected(args_.error(key, id.error().message()));
  return std::make_unique<Channel>(window_.channels, *id);
}

ErrorOr<void> CommandTable::add(std::string name, Command command) {
  // Checked first because emplace would silently keep the old entry.
  if (commands_.contains(name)) return fail(concat("command `", name, "` is already registered"));
  commands_.emplace(std::move(name), std::move(command));
  return {};
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

}  // namespace hub
