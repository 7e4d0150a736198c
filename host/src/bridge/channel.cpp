/*
 * Numbers a call's progress messages, hands them to the window's sink, and decodes the reference
 * by which the page names a channel.
 */
#include "bridge/channel.h"

#include "bridge/args.h"
#include "core/strings.h"

namespace hub {

void Channel::send(Json message) {
  if (ended_.load()) return;
  sink_->channel_message(id_, next_.fetch_add(1), std::move(message));
}

void Channel::end() {
  // The exchange lets one caller through, so the destructor's call after an explicit end sends no
  // second marker.
  if (ended_.exchange(true)) return;
  sink_->channel_end(id_, next_.load());
}

ErrorOr<std::uint64_t> decode_channel_ref(const Json& value, const std::string& path) {
  if (value.is_object()) {
    auto it = value.find("__channel__");
    if (it != value.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      return it->get<std::uint64_t>();
    }
  }
  return fail(concat("`", path, "` must be a progress channel, found ", json_type_name(value)));
}

}  // namespace hub
