#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/fetcher.h"
#include "core/sha256.h"
#include "products/body_bytes.h"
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

// The text a download or a bundle copy fails with when the digest is not the expected one.
std::string checksum_mismatch(std::string_view product_id, std::string_view version,
                              std::string_view expected, std::string_view got);
// The digest texts are hexadecimal: ASCII lower-casing is all that Unicode lower-casing could
// change in a text that can equal one.
bool same_digest(std::string_view expected, std::string_view computed);

// Downloads/Halvane/Hub (the temporary folder when there is no Downloads folder).
std::filesystem::path installer_folder();

// An installer held in memory whose digest matched its release.
struct VerifiedInstaller {
  BodyBytes bytes;
  std::string sha256;
};

// Fetches the installer and checks its SHA-256 digest against the release; nothing is written.
// Fails with "Download cancelled" when a cancel came by the end.
ErrorOr<VerifiedInstaller> fetch_verified_installer(const ProductRelease& release,
                                                    const std::optional<std::string>& download_url,
                                                    const InstallerDownloadServices& services,
                                                    const DownloadControls& controls = {});

// The writes of `services`, or the process's own.
InstallerWrites& writes_of(const InstallerDownloadServices& services);

// The one write of an installer whose digest was checked (a download's, a bundle copy's): saves
// `bytes` as `path` and remembers the digest, so that launch_installer starts the file only as
// it was written.
ErrorOr<DownloadedInstaller> save_verified_installer(InstallerWrites& writes,
                                                     const std::filesystem::path& path,
                                                     BodyBytes bytes, std::string sha256,
                                                     const CancelFlag* cancel);

// Fetches the installer, checks its SHA-256 digest against the release and only then saves it
// in one write. A cancel that comes before the file takes its name ends it with "Download
// cancelled" and nothing written.
ErrorOr<DownloadedInstaller> download_installer(const ProductRelease& release,
                                                const std::optional<std::string>& download_url,
                                                const InstallerDownloadServices& services,
                                                const DownloadControls& controls = {});

}  // namespace hub
