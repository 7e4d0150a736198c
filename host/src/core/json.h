#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace hub {

// Ordered, so records are written in the member order the page and the help desk read.
using Json = nlohmann::ordered_json;

// No record the Hub reads nests deeper; a text from outside that does is refused.
inline constexpr int kJsonDepthLimit = 64;

// Whether `text` opens more than `limit` objects and lists inside one another, counted on the
// text itself so that nothing deep is ever built (copying or printing such a tree recurses).
bool nested_deeper_than(std::string_view text, int limit);

// A JSON text from outside the Hub: discarded when it is no JSON or nests deeper than
// kJsonDepthLimit.
Json parse_outside_json(std::string_view text);

}  // namespace hub
