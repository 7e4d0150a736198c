#pragma once

#include <string>
#include <string_view>

namespace hub::platform::windows_impl {

// Appends one argument to a command line, blank-separated, quoted so that the new process's
// command-line parser gives it back unchanged.
void append_argument(std::wstring& line, std::wstring_view argument);

}  // namespace hub::platform::windows_impl
