// What a page, or whatever the web view shows, can hand the Windows window: addresses to judge
// by origin and bridge messages to read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/page_origin.h"
#include "shell/web_message.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view page = hub::kLocalPageOrigin;

  if (auto origin = hub::origin_of_url(text)) {
    // An origin has no path, no user information, and is its own origin.
    check(origin->find('@') == std::string::npos);
    check(origin->find('/', origin->find("://") + 3) == std::string::npos);
    check(hub::origin_of_url(*origin) == origin);
  }
  // Calls are taken only where the window may stay, and from the page's own origin.
  if (hub::accepts_calls_from(hub::Frame::Top, text, page)) {
    check(hub::navigation_stays_in_window(text, page));
    check(hub::origin_of_url(text) == std::string(page));
  }
  check(!hub::accepts_calls_from(hub::Frame::Child, text, page));
  if (auto path = hub::page_request_path(text, page)) {
    check(path->starts_with('/'));
    check(path->find_first_of("?#") == std::string::npos);
    check(hub::is_same_origin(text, page));
  }

  if (auto call = hub::parse_page_call(text)) {
    // What was read survives the trip back into a message and out again.
    hub::Json again{{"id", call->id}, {"cmd", call->command}, {"args", call->args}};
    auto reread = hub::parse_page_call(again.dump());
    check(reread && reread->id == call->id && reread->command == call->command &&
          reread->args == call->args);
    (void)hub::script_safe_json(hub::reply_message(call->id, true, call->args));
  }
  return 0;
}
