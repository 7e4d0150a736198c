#pragma once

#include <string>
#include <string_view>

namespace hub {

// The standard reason phrase of an HTTP status ("Not Found"); "<unknown status code>" for
// one without.
std::string_view reason_phrase(int status);

// "HTTP status client error (404 Not Found) for url (<url>)" for 400 to 499, the server
// form for 500 to 599; empty for every other status.
std::string http_status_error(int status, std::string_view final_url);

}  // namespace hub
