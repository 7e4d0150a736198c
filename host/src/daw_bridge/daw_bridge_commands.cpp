/*
 * Answers the page's three plugin bridge calls: a status report, adding a folder and a sync run.
 * Each handler locates the tool afresh and passes its path to the helper functions, and the
 * handlers keep nothing between calls. A missing tool is an ordinary answer with `found` false for
 * status, but a failure for the other two.
 */
#include "daw_bridge/daw_bridge_commands.h"

#include "core/strings.h"
#include "daw_bridge/folder_check.h"
#include "daw_bridge/plugin_state.h"
#include "daw_bridge/yabridgectl.h"
#include "platform/platform.h"

namespace hub::daw_bridge {
namespace {

struct ProductPaths {
  std::string id;
  std::vector<std::string> paths;
};

// At most this many products and paths per call: the page sends the scan's few.
constexpr std::size_t kMaxProducts = 1000;
// Inclusive: a list of 16 paths is accepted, one of 17 refuses the whole call.
constexpr std::size_t kMaxPathsPerProduct = 16;

// Null gives an empty list. The first bad entry fails the whole decode, so no partial list reaches
// `status`; order and duplicates are kept as sent.
ErrorOr<std::vector<ProductPaths>> decode_products(const Json& value, const std::string&) {
  std::vector<ProductPaths> products;
  if (value.is_null()) return products;
  if (!value.is_array()) return fail(concat("expected a list, found ", json_type_name(value)));
  if (value.size() > kMaxProducts) return fail("too many products");
  for (const auto& item : value) {
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string())
      return fail("each product needs an id (text)");
    ProductPaths product{.id = item["id"].get<std::string>()};
    if (auto paths = item.find("paths"); paths != item.end() && !paths->is_null()) {
      if (!paths->is_array() || paths->size() > kMaxPathsPerProduct)
        return fail(concat("the paths of ", product.id, " must be a short list of text"));
      for (const auto& path : *paths) {
        if (!path.is_string()) return fail(concat("the paths of ", product.id, " must be text"));
        product.paths.push_back(path.get<std::string>());
      }
    }
    products.push_back(std::move(product));
  }
  return products;
}

ErrorOr<std::filesystem::path> tool_or_refusal() {
  auto tool = find_tool();
  if (!tool) return fail(tool.error().text);
  return *tool;
}

Json not_found(const ToolMissing& missing) {
  return {
      {"found", false},
      {"reason", missing.absence == Absence::NotFound ? "not_found" : "no_bridge_on_this_system"},
      {"message", missing.text}};
}

ErrorOr<Json> status(CallContext& call) {
  std::vector<ProductPaths> products;
  // The argument may be left out; when present it is decoded before the tool is looked for, so a
  // malformed list fails even where no tool exists.
  if (call.args().find("products") != nullptr)
    products = TRY(call.args().record<std::vector<ProductPaths>>("products", decode_products));
  auto tool = find_tool();
  if (!tool) return not_found(tool.error());
  auto report = TRY(read_status(*tool));

  Json plugins = Json::array();
  for (const auto& plugin : report.plugins) {
    // Only two states are told apart here: whatever is not Synced is reported as NotYetSynced.
    plugins.push_back(
        {{"path", plugin.path},
         {"folder", plugin.folder},
         {"format", plugin.format},
         {"state", state_name(plugin.sync == PluginSync::Synced ? BridgeState::Synced
                                                                : BridgeState::NotYetSynced)}});
  }
  Json answered = Json::array();
  for (const auto& product : products) {
    Json paths = Json::array();
    // A product without paths skips the loop and keeps this first value, so it must not start as
    // Synced.
    BridgeState overall = product.paths.empty() ? BridgeState::NotBridged : BridgeState::Synced;
    for (const auto& path : product.paths) {
      // A path with no native form counts as NotBridged instead of failing the call; the answer
      // repeats the path as sent.
      auto native = plugin_path_to_native(path);
      auto state = native ? state_of(report, *native) : BridgeState::NotBridged;
      overall = combined(overall, state);
      paths.push_back({{"path", path}, {"state", state_name(state)}});
    }
    answered.push_back(
        {{"id", product.id}, {"state", state_name(overall)}, {"paths", std::move(paths)}});
  }
  return Json{{"found", true},
              {"tool", tool->string()},
              {"folders", report.folders},
              {"plugins", std::move(plugins)},
              {"products", std::move(answered)}};
}

ErrorOr<Json> add(CallContext& call) {
  auto requested = TRY(call.args().text("folder"));
  auto tool = TRY(tool_or_refusal());
  auto folder = TRY(folder_inside_prefix(requested, platform::wine_prefix()));
  auto folders = TRY(list_folders(tool));
  bool bridged = false;
  // Compared as paths rather than text, so `/a//b` matches `/a/b`.
  for (const auto& known : folders) bridged = bridged || std::filesystem::path(known) == folder;
  if (!bridged) {
    TRY(add_folder(tool, folder));
    // Read again so that the answer holds the tool's list after the change.
    folders = TRY(list_folders(tool));
  }
  return Json{{"folder", folder.string()}, {"added", !bridged}, {"folders", folders}};
}

ErrorOr<Json> sync(CallContext&) {
  auto tool = TRY(tool_or_refusal());
  auto outcome = sync_plugins(tool);
  // A sync that fails still answers, with `outcome` set to failed and the line as `error`; only a
  // missing tool makes the call itself fail.
  if (outcome.result == SyncResult::Ok) return Json{{"outcome", "ok"}, {"summary", outcome.line}};
  return Json{{"outcome", "failed"}, {"error", outcome.line}};
}

}  // namespace

ErrorOr<void> register_daw_bridge_commands(CommandTable& table) {
  TRY(table.add("plugin_bridge_status", {.runs_on = RunsOn::Worker, .handler = status}));
  TRY(table.add("plugin_bridge_add_folder", {.runs_on = RunsOn::Worker, .handler = add}));
  TRY(table.add("plugin_bridge_sync", {.runs_on = RunsOn::Worker, .handler = sync}));
  return {};
}

}  // namespace hub::daw_bridge
