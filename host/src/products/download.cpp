/*
 * Gets the installer of a release onto disk, but only once its bytes have matched the release's
 * SHA-256 digest. download_installer drives the path: an address is chosen, the body is fetched
 * into memory and compared, and after that the folder is made and the file goes out through
 * InstallerWrites. save_verified_installer does not compare anything itself, so whoever calls it
 * must have checked the bytes. A step that fails returns its error through TRY and leaves the
 * later steps undone.
 */
#include "products/download.h"

#include "core/app_info.h"
#include "core/http_status.h"
#include "core/strings.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/platform.h"
#include "products/verified_installers.h"

namespace hub {
namespace {

bool kept_in_file_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// Drops unwanted characters without replacing or decoding them: "My%20App.exe" becomes
// "My20App.exe". An empty result tells installer_file_name that nothing usable was left.
std::string filter_file_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (kept_in_file_name(c)) out.push_back(c);
  }
  // "." and ".." would name the folder itself or the one above it.
  if (out.find_first_not_of('.') == std::string::npos) out.clear();
  return out;
}

}  // namespace

std::optional<std::string> choose_download_address(const ProductRelease& release,
                                                   const std::optional<std::string>& download_url) {
  std::string_view address = trim_unicode_whitespace(download_url ? *download_url : release.url);
  if (!address.starts_with("https://")) return std::nullopt;
  for (char c : address) {
    // Where char is signed, a UTF-8 byte from 0x80 up would be negative and pass for a control
    // character without this cast.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
  }
  return std::string(address);
}

std::string installer_file_name(const ProductRelease& release) {
  std::string_view segment = release.url;
  if (auto slash = segment.rfind('/'); slash != std::string_view::npos) {
    segment.remove_prefix(slash + 1);
  }
  // Without a "?" find gives npos and substr keeps the whole segment. "files/Setup-1.2.exe?t=1"
  // ends as "Setup-1.2.exe".
  segment = segment.substr(0, segment.find('?'));
  std::string name = filter_file_name(segment);
  if (!name.empty()) return name;
  // The fallback is filtered too, since its parts are free text: "synth", "1.2 beta" and "pkg"
  // give "synth-1.2beta.pkg".
  return filter_file_name(
      concat(release.product_id, "-", release.version, ".", release.installer_kind));
}

std::filesystem::path installer_folder() {
  return platform::downloads_dir() / "Halvane" / "Hub";
}

ErrorOr<VerifiedInstaller> fetch_verified_installer(const ProductRelease& release,
                                                    const std::optional<std::string>& download_url,
                                                    const InstallerDownloadServices& services,
                                                    const DownloadControls& controls) {
  // Checked first, so that a release for another platform costs no request.
  if (release.platform != app::kPlatform) {
    return fail(concat("Release platform '", release.platform, "' does not match this machine '",
                       app::kPlatform, "'"));
  }
  auto address = choose_download_address(release, download_url);
  if (!address) return fail("Installer downloads require a valid HTTPS URL");

  auto fetch = [&](Resume resume) -> ErrorOr<InstallerBody> {
    auto body =
        TRY(fetch_installer_body(*address, *services.fetcher, services.sha256, controls, resume));
    // An answer of status 400 to 599 arrives as a value with no body. It has to be turned into an
    // error here, or it would be reported as a checksum mismatch.
    if (auto status_error = http_status_error(body.head.status, body.head.final_url);
        !status_error.empty()) {
      return fail(status_error);
    }
    return body;
  };
  auto body = TRY(fetch(Resume::Allowed));
  // Bytes joined from several answers may mix two versions of the file: only a whole
  // download may call the file corrupt, which ends the install for good.
  if (body.assembly == Assembly::Resumed && !same_digest(release.sha256, body.sha256)) {
    body.bytes.clear();  // not held twice
    // With Resume::Never no validator is kept, so a connection that breaks now ends in an error
    // instead of another joined body.
    body = TRY(fetch(Resume::Never));
  }
  if (!same_digest(release.sha256, body.sha256)) {
    return fail(
        checksum_mismatch(release.product_id, release.version, release.sha256, body.sha256));
  }
  // A cancel by now keeps even the folder from being made; the write checks once more.
  if (controls.cancel != nullptr && controls.cancel->cancelled()) {
    return fail(std::string(kDownloadCancelled));
  }
  return VerifiedInstaller{.bytes = std::move(body.bytes), .sha256 = std::move(body.sha256)};
}

InstallerWrites& writes_of(const InstallerDownloadServices& services) {
  return services.writes != nullptr ? *services.writes : installer_writes();
}

ErrorOr<DownloadedInstaller> download_installer(const ProductRelease& release,
                                                const std::optional<std::string>& download_url,
                                                const InstallerDownloadServices& services,
                                                const DownloadControls& controls) {
  auto body = TRY(fetch_verified_installer(release, download_url, services, controls));
  auto folder = installer_folder();
  // Reached only with verified bytes, so a failed download does not create the folder.
  if (int error = platform::make_directories(folder); error != 0) {
    return std::unexpected(Error::from_os(error));
  }
  auto path = folder / path_from_utf8(installer_file_name(release));
  return save_verified_installer(writes_of(services), path, std::move(body.bytes),
                                 std::move(body.sha256), controls.cancel);
}

ErrorOr<DownloadedInstaller> save_verified_installer(InstallerWrites& writes,
                                                     const std::filesystem::path& path,
                                                     BodyBytes bytes, std::string sha256,
                                                     const CancelFlag* cancel) {
  // Read now because the bytes are moved into the save below.
  const auto size = bytes.size();
  TRY(writes.save(path, std::move(bytes), cancel));
  // Comes after the save has succeeded, so a failed write is not remembered, and before the return
  // moves the digest away.
  remember_verified_installer(path, sha256, size);
  return DownloadedInstaller{
      .path = path_to_utf8(path), .sha256 = std::move(sha256), .size_bytes = size};
}

std::string checksum_mismatch(std::string_view product_id, std::string_view version,
                              std::string_view expected, std::string_view got) {
  return concat("Checksum mismatch for ", product_id, " ", version, ". Expected ", expected,
                ", got ", got);
}

bool same_digest(std::string_view expected, std::string_view computed) {
  // Both sides are lowered, so a release may give its digest in upper case: "AB12" matches "ab12".
  return expected.size() == computed.size() && ascii_lower(expected) == ascii_lower(computed);
}

}  // namespace hub
