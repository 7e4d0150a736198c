#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace hub::update {

enum class PackageKind { Executable, Msi, Zip };

// Recognises an update package by its first bytes.
ErrorOr<PackageKind> sniff_package(std::string_view bytes);

// Why a ZIP entry name may not be written under the update folder, or nothing when it may:
// empty, NUL, backslash, leading "/", drive letter, or a ".." component.
std::optional<std::string> unsafe_zip_entry_name(std::string_view name);

// A new, empty folder "{product}-{version}-updater-XXXXXX" under `parent`.
ErrorOr<std::filesystem::path> create_updater_folder(const std::filesystem::path& parent,
                                                     std::string_view version);

ErrorOr<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace hub::update
