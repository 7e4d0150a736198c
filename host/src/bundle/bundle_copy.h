#pragma once

#include <filesystem>

#include "bundle/bundle_reader.h"
#include "products/download.h"

namespace hub::bundle {

// Reads the release's file from the bundle and checks its size and SHA-256 against the
// manifest that read_bundle verified; only then writes the copy into `destination` the way a
// download is written (a partial name, then the final one). A changed file fails with the
// download's checksum text and nothing is written. Progress and cancel as for a download.
ErrorOr<DownloadedInstaller> copy_installer(const ReadBundle& bundle, const BundleRelease& release,
                                            const std::filesystem::path& destination,
                                            const InstallerDownloadServices& services,
                                            const DownloadControls& controls = {});

// The same check without keeping the bytes or writing anything.
ErrorOr<void> check_installer(const ReadBundle& bundle, const BundleRelease& release,
                              const Sha256Factory& sha256);

}  // namespace hub::bundle
