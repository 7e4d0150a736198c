#pragma once

#include <string_view>

namespace hub::app {

inline constexpr std::string_view kProductName = "Halvane Hub";
// Defined in app/version.cpp and linked in on its own, so a newer Hub can be built from the
// same libraries.
extern const std::string_view kVersion;
inline constexpr std::string_view kIdentifier = "com.halvane.softwarecenter";
inline constexpr std::string_view kPackageName = "halvane-software-center";
inline constexpr std::string_view kAuthors = "Halvane";
inline constexpr std::string_view kPlatform = "windows-x64";

}  // namespace hub::app
