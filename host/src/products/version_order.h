#pragma once

#include <string_view>

namespace hub {

// Version texts in the order the window shows them (ui/logic/versions.ts): the first run of
// dotted digits, number by number, a missing number as 0; a text without digits reads as 0.
// Unlike update/semver this takes any text a bundle or a plug-in may carry ("1.0", "v2 beta").
// Negative, zero or positive as `a` sorts before, with or after `b`.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace hub
