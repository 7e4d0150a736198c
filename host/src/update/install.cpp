/*
 * Takes package bytes all the way to a started installer. The first bytes decide the package kind,
 * a fresh temporary folder receives the file or the unpacked archive, and the kind of the
 * installer placed there picks the msiexec or the direct command line. Once the folder exists, a
 * failure to place or start the installer removes it again. After a successful launch the folder
 * stays, because the installer runs from it.
 */
#include "update/install.h"

#include "core/app_info.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "platform/platform.h"
#include "update/install_command.h"
#include "update/package.h"

namespace hub::update {
namespace {

struct Installer {
  std::filesystem::path path;
  PackageKind kind;
};

ErrorOr<Installer> place_installer(PackageKind kind, std::string_view version,
                                   std::string_view package, const std::filesystem::path& folder,
                                   const UpdatePorts& ports) {
  if (kind != PackageKind::Zip) {
    auto path = folder / concat(app::kProductName, "-", version, "-installer.",
                                kind == PackageKind::Msi ? "msi" : "exe");
    TRY(write_whole_file(path, package));
    return Installer{path, kind};
  }
  // An archive never leaves here as Zip: the entry found inside gives the kind, and the first
  // match in the order unzip answered wins.
  auto files = TRY(ports.unzip(package, folder));
  for (const auto& file : files) {
    if (file.has_parent_path()) continue;  // the installer sits at the top of the archive
    auto extension = file.extension();
    if (extension == ".exe") return Installer{folder / file, PackageKind::Executable};
    if (extension == ".msi") return Installer{folder / file, PackageKind::Msi};
  }
  return fail("binary for the current target not found in the archive");
}

}  // namespace

ErrorOr<void> install_update(std::string_view version, std::string_view package,
                             const UpdateSettings& settings, const UpdatePorts& ports) {
  auto kind = TRY(sniff_package(package));
  auto folder = TRY(create_updater_folder(platform::temp_dir(), version));
  auto installer = place_installer(kind, version, package, folder, ports);
  if (!installer) {
    // The error code overload keeps a failed clean-up from throwing and from hiding the error that
    // is returned.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return std::unexpected(installer.error());
  }

  auto arguments = ports.hub_arguments();
  // This tests the placed installer's kind, not `kind`: a ZIP that holds an .msi must still go
  // through msiexec.
  auto command =
      installer->kind == PackageKind::Msi
          ? msi_install_command(platform::native_to_windows_path(installer->path),
                                settings.install_mode, arguments, settings.installer_args,
                                platform::env("SYSTEMROOT"))
          : executable_install_command(path_to_utf8(installer->path), settings.install_mode,
                                       arguments, settings.installer_args);
  if (auto code = ports.start_installer(command.program, command.parameters); code <= 32) {
    // Nothing started: the Hub stays, says so, and leaves no installer behind.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return fail(concat("Windows shell launch failed with code ", code));
  }
  // The installer replaces this executable and starts the Hub again itself.
  ports.exit_process(0);
  return {};
}

}  // namespace hub::update
