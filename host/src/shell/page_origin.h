#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hub {

// The page's origin in the WebView2 window: plain HTTP under a fixed local host name, which
// resolves nowhere else, so nothing on the network can answer for it.
inline constexpr std::string_view kLocalPageOrigin = "http://halvane-hub.localhost";

// "scheme://host[:port]" of an absolute address, scheme and host in lower case and the
// scheme's default port dropped. Nothing for an address without a host, or with user
// information, which would let "http://halvane-hub.localhost@elsewhere" pass as ours.
std::optional<std::string> origin_of_url(std::string_view url);

bool is_same_origin(std::string_view url, std::string_view origin);

// A navigation stays in the window only for the page's own origin, the blob addresses the
// page made (the support log's download) and about:blank.
bool navigation_stays_in_window(std::string_view url, std::string_view page_origin);

// The path of a request for the page's files: what follows the origin, without query or
// fragment; "/" when nothing does. Nothing for an address of another origin.
std::optional<std::string> page_request_path(std::string_view url, std::string_view page_origin);

enum class Frame { Top, Child };

// Calls are taken only from the top frame while it shows the page's origin.
bool accepts_calls_from(Frame frame, std::string_view source_url, std::string_view page_origin);

}  // namespace hub
