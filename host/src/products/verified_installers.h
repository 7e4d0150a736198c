#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hub {

// What an installer was when this process wrote it, after checking it against its release.
struct VerifiedInstallerFile {
  std::string sha256;
  std::uint64_t size_bytes = 0;
};

// The installers this process wrote, by path: the only files launch_installer starts. A page
// or a script that names any other file cannot have it run elevated. Safe from any thread.
void remember_verified_installer(const std::filesystem::path& path, std::string_view sha256,
                                 std::uint64_t size_bytes);
std::optional<VerifiedInstallerFile> verified_installer(const std::filesystem::path& path);

}  // namespace hub
