#pragma once

#include <string_view>

namespace hub::app {

inline constexpr std::string_view kProductName = "Halvane Hub";
inline constexpr std::string_view kVersion = "0.1.9";
inline constexpr std::string_view kIdentifier = "com.halvane.softwarecenter";
inline constexpr std::string_view kPackageName = "halvane-software-center";
inline constexpr std::string_view kAuthors = "Halvane";
inline constexpr std::string_view kPlatform = "windows-x64";

}  // namespace hub::app
