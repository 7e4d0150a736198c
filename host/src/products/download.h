#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/fetcher.h"
#include "core/sha256.h"
#include "products/installer_transfer.h"
#include "products/installer_writes.h"
#include "records/records.h"

namespace hub {

// The network and the digest, from the adapters.
struct InstallerDownloadServices {
  std::shared_ptr<const Fetcher> fetcher;
  Sha256Factory sha256;
  InstallerWrites* writes = nullptr;  // the process's own when none
};

// The download address: `download_url` when given (even when empty), else the release's `url`,
// trimmed; nothing unless it starts with "https://" and holds no control character.
std::optional<std::string> choose_download_address(const ProductRelease& release,
                                                   const std::optional<std::string>& download_url);

// The saved file's name, from the release's `url` only: its last segment without a query,
// reduced to letters, digits, "-", "_" and "."; the fallback name when nothing usable is left.
std::string installer_file_name(const ProductRelease& release);

// Downloads/Halvane/Hub (the temporary folder when there is no Downloads folder).
std::filesystem::path installer_folder();

// Fetches the installer, checks its SHA-256 digest against the release and only then saves it
// in one write. A cancel that comes before the file takes its name ends it with "Download
// cancelled" and nothing written.
ErrorOr<DownloadedInstaller> download_installer(const ProductRelease& release,
                                                const std::optional<std::string>& download_url,
                                                const InstallerDownloadServices& services,
                                                const DownloadControls& controls = {});

}  // namespace hub
