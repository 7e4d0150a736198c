#pragma once

#include <nlohmann/json.hpp>

namespace hub {

// Ordered, so records are written in the member order the page and the help desk read.
using Json = nlohmann::ordered_json;

}  // namespace hub
