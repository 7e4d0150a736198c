#pragma once

#include <string_view>

// Marks on the way to the first paint, for the start-up benchmark. They are printed only when
// the start-up trace switch is set, which release builds do not have.
namespace hub::startup_trace {

bool enabled();
// Prints "startup-trace host <name> <milliseconds since the epoch>" on standard error.
void mark(std::string_view name);

}  // namespace hub::startup_trace
