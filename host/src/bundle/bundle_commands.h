#pragma once

#include "bridge/command_table.h"
#include "bundle/bundle_manifest.h"
#include "commands/folder_choice.h"
#include "products/download.h"

namespace hub::bundle {

// choose_folder {"purpose": "export" | "import"} -> {"rid", "path"} or null. The rid is a
// bundle folder handle; the page never names a path the host writes to or reads a bundle
// from. Without a chooser (hubctl) only the test setting can answer.
ErrorOr<void> register_choose_folder(CommandTable& table, FolderChooser chooser);

// finish_bundle ({"path", "saved", "releases"}: the installers it wrote, the releases the
// folder now holds), read_bundle and copy_bundle_installer.
ErrorOr<void> register_bundle_commands(CommandTable& table, InstallerDownloadServices services,
                                       ManifestCheck check);

// download_installer with "bundle": the folder handle chosen for export.
ErrorOr<Json> download_into_bundle(CallContext& call, const ProductRelease& release,
                                   const std::optional<std::string>& download_url,
                                   const InstallerDownloadServices& services,
                                   const DownloadControls& controls);

}  // namespace hub::bundle
