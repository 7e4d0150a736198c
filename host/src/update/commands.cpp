/*
 * Registers four update commands on the bridge's command table, each run on a worker with one
 * shared, constant set of settings and ports. A check stores its offer under a handle and gives
 * the page that handle's number. The page passes the number back to download, which stores the
 * package bytes under a second handle, and install takes both numbers. The combined command needs
 * only the offer's handle and keeps the bytes to itself.
 */
#include "update/commands.h"

#include "core/strings.h"
#include "update/check.h"
#include "update/download.h"
#include "update/install.h"

namespace hub::update {
namespace {

// Each handler captures a shared pointer to one const instance, so it lives as long as any handler
// does and is not changed after registration.
struct Facility {
  UpdateSettings settings;
  UpdatePorts ports;
};

// A missing timeout stays empty rather than becoming zero; 30000 gives thirty seconds.
ErrorOr<std::optional<std::chrono::milliseconds>> timeout_arg(const Args& args) {
  auto value = TRY(args.optional_whole("timeout"));
  if (!value) return std::nullopt;
  return std::chrono::milliseconds(*value);
}

// `headers`: a list of [name, value] pairs.
ErrorOr<HeaderList> headers_arg(const Args& args) {
  const Json* value = args.find("headers");
  HeaderList headers;
  // A missing value and an explicit null both mean no extra headers, not an error.
  if (value == nullptr || value->is_null()) return headers;
  if (!value->is_array()) {
    return std::unexpected(
        args.error("headers", concat("expected a list, found ", json_type_name(*value))));
  }
  for (const auto& pair : *value) {
    // The array and size tests come first so that elements 0 and 1 exist when read. One bad pair,
    // such as ["X-A", 1], rejects the whole list.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return std::unexpected(args.error("headers", "expected [name, value] pairs of text"));
    }
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return headers;
}

// Turns a handle number from the page into a typed object, or an error such as "handle 7 is not an
// update offer". The returned shared pointer keeps the object alive for the handler's whole run.
template <class T>
ErrorOr<std::shared_ptr<T>> resource(CallContext& call, std::string_view key,
                                     std::string_view what) {
  auto rid = TRY(call.args().whole(key));
  auto found = call.handles().get<T>(rid);
  if (!found) return fail(concat("handle ", rid, " is not ", what));
  return found;
}

// Replacing a packaged copy behind the package manager's back would leave its records wrong.
ErrorOr<void> refuse_packaged(const UpdateOffer& offer) {
  if (offer.by_package_manager) return fail(std::string(kPackageManagerUpdates));
  return {};
}

ErrorOr<std::string> download(CallContext& call, const Facility& facility,
                              const UpdateOffer& offer) {
  // Comes before the arguments and the channel are read, so a packaged copy gets this refusal
  // whatever else the call holds.
  TRY(refuse_packaged(offer));
  DownloadOptions options{.timeout = TRY(timeout_arg(call.args())),
                          .headers = TRY(headers_arg(call.args()))};
  auto progress = TRY(call.channel("onEvent"));
  return download_update(offer, options, facility.settings.pubkey, facility.ports, *progress);
}

}  // namespace

ErrorOr<void> register_update_commands(CommandTable& table, UpdateSettings settings,
                                       UpdatePorts ports) {
  // Comes before the first add, so unusable settings leave the table without any update command.
  TRY(check_update_settings(settings));
  auto facility = std::make_shared<const Facility>(Facility{std::move(settings), std::move(ports)});

  TRY(table.add(
      "hub_update_check",
      {.runs_on = RunsOn::Worker, .handler = [facility](CallContext& call) -> ErrorOr<Json> {
         const Args& args = call.args();
         CheckOptions options{
             .timeout = TRY(timeout_arg(args)),
             .headers = TRY(headers_arg(args)),
             .proxy = TRY(args.optional_text("proxy")),
             .target = TRY(args.optional_text("target")),
             .allow_downgrades = TRY(args.optional_flag("allowDowngrades")).value_or(false),
         };
         auto offer = TRY(check_for_update(facility->settings, options, *facility->ports.http,
                                           facility->ports.installer_kind));
         // Null tells the page that nothing is on offer, and no handle is spent; a failed check
         // has already left through TRY as an error.
         if (!offer) return Json(nullptr);
         auto rid = call.handles().add(offer);
         return offer->to_json(rid);
       }}));

  TRY(table.add(
      "hub_update_download",
      {.runs_on = RunsOn::Worker, .handler = [facility](CallContext& call) -> ErrorOr<Json> {
         auto offer = TRY(resource<UpdateOffer>(call, "rid", "an update offer"));
         auto bytes = std::make_shared<UpdateBytes>();
         // A failure leaves here, before the add below, so no handle ever refers to a failed
         // download.
         bytes->bytes = TRY(download(call, *facility, *offer));
         return Json(call.handles().add(bytes));
       }}));

  TRY(table.add(
      "hub_update_install",
      {.runs_on = RunsOn::Worker, .handler = [facility](CallContext& call) -> ErrorOr<Json> {
         auto offer = TRY(resource<UpdateOffer>(call, "updateRid", "an update offer"));
         auto bytes = TRY(resource<UpdateBytes>(call, "bytesRid", "a downloaded update"));
         // Needed here as well, since this handler reaches install_update without passing through
         // download.
         TRY(refuse_packaged(*offer));
         TRY(install_update(offer->version, bytes->bytes, facility->settings, facility->ports));
         // Reached only when the port that ends the process returns, as in a test; otherwise the
         // Hub is gone by now.
         return Json(nullptr);
       }}));

  TRY(table.add(
      "hub_update_download_and_install",
      {.runs_on = RunsOn::Worker, .handler = [facility](CallContext& call) -> ErrorOr<Json> {
         auto offer = TRY(resource<UpdateOffer>(call, "rid", "an update offer"));
         // The refusal for packaged copies happens inside download, so it needs no repeat before
         // the install.
         auto bytes = TRY(download(call, *facility, *offer));
         TRY(install_update(offer->version, bytes, facility->settings, facility->ports));
         return Json(nullptr);
       }}));
  return {};
}

}  // namespace hub::update
