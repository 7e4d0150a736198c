#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hub {

// Files larger than this are not read: real ones are a few kilobytes, and a hostile bundle
// must not make the scan swallow a huge file.
inline constexpr std::uintmax_t kBundleFileLimit = 4 * 1024 * 1024;

// The trimmed, non-empty top-level "Version" text of a strict JSON object.
std::optional<std::string> version_from_module_info(std::string_view json);
// The trimmed text of the first <string> after the CFBundleShortVersionString key; may be
// empty. An XML property list is searched as plain text.
std::optional<std::string> version_from_info_plist(std::string_view plist);

// The installed version of the bundle at `bundle`: Contents/Resources/moduleinfo.json first,
// then Contents/Info.plist. Nothing when neither yields one (a single file as the bundle,
// unreadable or malformed files).
std::optional<std::string> read_bundle_version(const std::filesystem::path& bundle);

}  // namespace hub
