#pragma once

#include <string_view>

namespace hub::update {

// Which installer put this copy on the computer; decides the preferred update package.
// A Debian package's copy is the package manager's to replace, never the Hub's own update's.
enum class InstallerKind { Unknown, Msi, Nsis, Deb };

// The marker's tag; packaging finds it in the executable and overwrites the field after it.
inline constexpr std::string_view kInstallerKindTag = "HALVANE-HUB-INSTALLER-KIND:";
inline constexpr std::size_t kInstallerKindFieldSize = 16;

// Reads the marker field: "msi", "nsis" or "deb", padded with NUL bytes; anything else is unknown.
InstallerKind installer_kind_from_field(std::string_view field);

// The kind written into this executable.
InstallerKind running_installer_kind();

// "msi", "nsis", "deb" or "unknown": the key suffix and the {{bundle_type}} placeholder.
std::string_view installer_kind_name(InstallerKind kind);

}  // namespace hub::update
