#include "credentials/credential_commands.h"

#include "credentials/credential_store.h"

namespace hub {
namespace {

// Names are ours ("hv-software-center-session"); anything else is refused so the page cannot
// read other applications' secrets through us.
ErrorOr<std::string> credential_name(const Args& args) {
  auto name = TRY(args.text("name"));
  if (name.empty() || name.size() > 128 || !name.starts_with("hv-")) {
    return std::unexpected(args.error("name", "not a credential of this application"));
  }
  return name;
}

}  // namespace

ErrorOr<void> register_credential_commands(CommandTable& table) {
  // The store may have to start a keyring service first: never on the window's thread.
  TRY(table.add("credential_store",
                {.runs_on = RunsOn::Worker, .handler = [](CallContext& call) -> ErrorOr<Json> {
                   auto name = TRY(credential_name(call.args()));
                   auto secret = TRY(call.args().text("secret"));
                   TRY(credentials::store(name, secret));
                   return Json(nullptr);
                 }}));
  TRY(table.add("credential_load",
                {.runs_on = RunsOn::Worker, .handler = [](CallContext& call) -> ErrorOr<Json> {
                   auto name = TRY(credential_name(call.args()));
                   auto secret = TRY(credentials::load(name));
                   return secret ? Json(*secret) : Json(nullptr);
                 }}));
  TRY(table.add("credential_delete",
                {.runs_on = RunsOn::Worker, .handler = [](CallContext& call) -> ErrorOr<Json> {
                   auto name = TRY(credential_name(call.args()));
                   TRY(credentials::remove(name));
                   return Json(nullptr);
                 }}));
  return {};
}

}  // namespace hub
