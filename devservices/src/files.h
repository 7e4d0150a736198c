#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace devservices {

enum class FileMode { Public, Private };

Result<std::string> read_file(const std::filesystem::path& path);
// Writes through a temporary name and renames, so readers never see half a file.
Result<void> write_file(const std::filesystem::path& path, std::string_view data,
                        FileMode mode = FileMode::Public);

// "2026-05-22T09:45:45.906Z"
std::string iso_time_ms(std::chrono::system_clock::time_point at);
// "2026-05-22T09:45:45Z"
std::string iso_time(std::chrono::system_clock::time_point at);

std::string to_lower_ascii(std::string_view text);
std::string trim(std::string_view text);
std::string html_escape(std::string_view text);

}  // namespace devservices
