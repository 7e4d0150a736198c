#pragma once

#include <nlohmann/json.hpp>

namespace devservices {

// Insertion order is kept so documents read the way they were written; signing never
// depends on it because the signed text is canonical.
using Json = nlohmann::ordered_json;

}  // namespace devservices
