#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hub {

bool is_valid_utf8(std::string_view text);
// Replaces every malformed sequence with U+FFFD, so the text can always travel as JSON.
std::string lossy_utf8(std::string_view bytes);

// Paths travel as UTF-8 text on every system (Windows builds would otherwise read the ANSI
// code page).
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace hub
