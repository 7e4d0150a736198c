#pragma once

#include <string>
#include <string_view>

namespace hub {

// An address as the Hub may show, log or store it: a download address carries its signature
// and token in the query, and an address may carry credentials. Both go; scheme, host, port
// and path stay.
std::string shown_address(std::string_view url);

}  // namespace hub
