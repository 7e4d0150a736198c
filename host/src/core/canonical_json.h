#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

// The JSON Canonicalization Scheme (RFC 8785), the text release manifests are signed over:
// members sorted by UTF-16 code units, no blanks, numbers as ECMAScript writes doubles, only the
// escapes a string needs. The page writes the same text from the same parsed value.
namespace hub {

// Fails for what the scheme has no form for (a non-finite number, binary) and for nesting past
// 64 levels, which no manifest needs and which would otherwise spend the stack.
ErrorOr<std::string> canonical_json(const Json& value);

// The same text for `value` with its outermost member `member` left out, as if erased from a
// copy, without copying it.
ErrorOr<std::string> canonical_json_without(const Json& value, std::string_view member);

// One double as ECMAScript's Number#toString writes it.
ErrorOr<std::string> canonical_number(double value);

}  // namespace hub
