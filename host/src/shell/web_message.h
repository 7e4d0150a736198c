#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace hub {

// One call as the bridge script posts it: {"id": text, "cmd": text, "args": object}.
struct PageCall {
  std::string id;
  std::string command;
  Json args;
};

// A message that is not a call is refused; a missing "args" means no arguments.
ErrorOr<PageCall> parse_page_call(std::string_view text);

// Messages from the host to a WebView2 page, which the bridge script routes by "kind".
Json reply_message(std::string_view id, bool ok, Json payload);
Json channel_progress_message(std::uint64_t channel, std::uint64_t index, Json payload);
Json channel_end_message(std::uint64_t channel, std::uint64_t index);

// JSON text safe for a script: non-ASCII escaped, invalid UTF-8 replaced.
std::string script_safe_json(const Json& value);

}  // namespace hub
