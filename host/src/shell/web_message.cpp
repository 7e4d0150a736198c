/*
 * Translates between JSON text and the bridge's messages, without state: one function reads a
 * page's call, two others build what goes back for replies and channels, and the last turns any of
 * it into text.
 */
#include "shell/web_message.h"

namespace hub {

ErrorOr<PageCall> parse_page_call(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value. That is not an object
  // either, so the next check catches syntax errors too.
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return fail("a bridge message must be a JSON object");
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  if (id == message.end() || !id->is_string()) return fail("a bridge message needs a text `id`");
  if (cmd == message.end() || !cmd->is_string()) return fail("a bridge message needs a text `cmd`");
  PageCall call{.id = id->get<std::string>(), .command = cmd->get<std::string>(), .args = {}};
  auto args = message.find("args");
  // Only a missing `args` becomes an empty object; a list or null passes through as it came.
  call.args = args == message.end() ? Json::object() : std::move(*args);
  return call;
}

Json reply_message(std::string_view id, bool ok, Json payload) {
  return Json{{"kind", "reply"}, {"id", id}, {"ok", ok}, {"payload", std::move(payload)}};
}

Json channel_progress_message(std::uint64_t channel, std::uint64_t index, Json payload) {
  return Json{{"kind", "channel"},
              {"channel", channel},
              {"event", "message"},
              {"index", index},
              {"payload", std::move(payload)}};
}

Json channel_end_message(std::uint64_t channel, std::uint64_t index) {
  return Json{{"kind", "channel"}, {"channel", channel}, {"event", "end"}, {"index", index}};
}

std::string script_safe_json(const Json& value) {
  // An indent of -1 keeps the text on one line. With the replace handler a bad byte becomes
  // U+FFFD, where the default handler would throw.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace hub
