#include "update/installer_kind.h"

#include <string>

namespace hub::update {
namespace {

// Tag, then a fixed 16-byte field. As built it says "unknown"; the packaging step
// (host/tools/mark-installer-kind.sh) writes the kind of the package that carries this copy.
// Volatile, so the compiler reads the bytes that ship rather than the value it saw here.
const volatile char kMarker[] =
    "HALVANE-HUB-INSTALLER-KIND:"
    "unknown\0\0\0\0\0\0\0\0\0";
static_assert(sizeof kMarker == kInstallerKindTag.size() + kInstallerKindFieldSize + 1);

}  // namespace

InstallerKind installer_kind_from_field(std::string_view field) {
  auto end = field.find('\0');
  auto value = field.substr(0, end);
  if (value == "msi") return InstallerKind::Msi;
  if (value == "nsis") return InstallerKind::Nsis;
  if (value == "deb") return InstallerKind::Deb;
  return InstallerKind::Unknown;
}

InstallerKind running_installer_kind() {
  std::string field(kInstallerKindFieldSize, '\0');
  for (std::size_t i = 0; i < kInstallerKindFieldSize; ++i) {
    field[i] = kMarker[kInstallerKindTag.size() + i];
  }
  return installer_kind_from_field(field);
}

std::string_view installer_kind_name(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Msi:
      return "msi";
    case InstallerKind::Nsis:
      return "nsis";
    case InstallerKind::Deb:
      return "deb";
    case InstallerKind::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace hub::update
