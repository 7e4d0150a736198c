#pragma once

#include <string>

#include "json.h"
#include "result.h"

namespace devservices {

// The JSON Canonicalization Scheme (RFC 8785): members sorted by UTF-16 code units, no
// blanks, numbers as ECMAScript writes doubles, minimal string escapes. Fails on values
// the scheme has no form for (non-finite numbers, invalid UTF-8, binary) and on objects and
// lists nested more than 64 deep.
Result<std::string> canonical_json(const Json& value);

// One double as ECMAScript's Number.prototype.toString writes it.
Result<std::string> canonical_number(double value);

}  // namespace devservices
