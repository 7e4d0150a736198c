#pragma once

#include <optional>
#include <string>
#include <string_view>

// UTF-8 <-> UTF-16 for the Win32 calls.
namespace hub::platform::windows_impl {

std::wstring widen(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);
// Nothing when the text holds unpaired surrogates (not valid Unicode).
std::optional<std::string> narrow_exact(std::wstring_view text);

}  // namespace hub::platform::windows_impl
