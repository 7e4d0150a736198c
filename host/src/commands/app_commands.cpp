/*
 * Registers the small general commands and opens web addresses through the system shell. The
 * handlers keep no state: arguments and handles come from the CallContext. An address passes
 * accept_external_url before shell_launch sees it, and what is launched is the trimmed text that
 * passed, not the caller's.
 */
#include "commands/app_commands.h"

#include "commands/shell_launch.h"
#include "core/app_info.h"
#include "core/text.h"

namespace hub {

std::optional<std::string> accept_external_url(std::string_view url) {
  std::string_view trimmed = trim_unicode_whitespace(url);
  // The shell's open verb would take a local path or another scheme just as readily, so this
  // prefix is what limits it to web addresses.
  if (!trimmed.starts_with("https://")) return std::nullopt;
  for (char c : trimmed) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return std::nullopt;
  }
  return std::string(trimmed);
}

ErrorOr<void> open_external_url(std::string_view url) {
  auto accepted = accept_external_url(url);
  if (!accepted) return fail("Only HTTPS URLs can be opened externally");
  TRY(shell_launch("open", *accepted, std::nullopt));
  return {};
}

ErrorOr<void> register_app_commands(CommandTable& table) {
  TRY(table.add("get_platform",
                {.handler = [](CallContext&) -> ErrorOr<Json> { return Json(app::kPlatform); }}));
  TRY(table.add("get_app_version",
                {.handler = [](CallContext&) -> ErrorOr<Json> { return Json(app::kVersion); }}));
  TRY(table.add("open_external_url", {.handler = [](CallContext& call) -> ErrorOr<Json> {
                  auto url = TRY(call.args().text("url"));
                  TRY(open_external_url(url));
                  return Json(nullptr);
                }}));
  TRY(table.add("close_handle", {.handler = [](CallContext& call) -> ErrorOr<Json> {
                  auto rid = TRY(call.args().whole("rid"));
                  call.handles().close(rid);
                  return Json(nullptr);
                }}));
  return {};
}

}  // namespace hub
