#include "daw_bridge/plugin_state.h"

#include <algorithm>

namespace hub::daw_bridge {
namespace {

// Whether `inner` is `outer` or lies below it, compared by whole path parts.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto a = inner.lexically_normal();
  auto b = outer.lexically_normal();
  auto [outer_end, inner_at] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  // A trailing slash leaves an empty last part.
  return outer_end == b.end() || (std::next(outer_end) == b.end() && outer_end->empty());
}

}  // namespace

std::string_view state_name(BridgeState state) {
  switch (state) {
    case BridgeState::Synced:
      return "synced";
    case BridgeState::NotYetSynced:
      return "not_yet_synced";
    case BridgeState::NotBridged:
      return "not_bridged";
  }
  return "not_bridged";
}

BridgeState combined(BridgeState a, BridgeState b) {
  return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

BridgeState state_of(const StatusReport& report, const std::filesystem::path& path) {
  bool seen = false;
  bool all_synced = true;
  for (const auto& plugin : report.plugins) {
    std::filesystem::path plugin_path = plugin.path;
    // The product's path may name the bundle, the module inside it, or a folder of plug-ins.
    if (!within(plugin_path, path) && !within(path, plugin_path)) continue;
    seen = true;
    all_synced = all_synced && plugin.sync == PluginSync::Synced;
  }
  if (seen) return all_synced ? BridgeState::Synced : BridgeState::NotYetSynced;
  // In a bridged folder but not listed: the next sync is what would make the DAW see it.
  for (const auto& folder : report.folders) {
    if (within(path, folder)) return BridgeState::NotYetSynced;
  }
  return BridgeState::NotBridged;
}

}  // namespace hub::daw_bridge
