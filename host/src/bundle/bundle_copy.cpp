#include "bundle/bundle_copy.h"

#include <fstream>

#include "bundle/bundle_files.h"
#include "core/utf8.h"
#include "products/body_digest.h"
#include "products/progress_meter.h"

namespace hub::bundle {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPiece = 1024 * 1024;

struct Opened {
  std::ifstream file;
  std::uint64_t size = 0;
};

// The file as it is now: the names are judged again, since the stick may have changed.
ErrorOr<Opened> open_installer(const ReadBundle& bundle, const BundleRelease& release) {
  if (release.problem) return fail(*release.problem);
  auto path = TRY(installer_path(bundle.folder, release.entry.file));
  Opened opened{.file = std::ifstream(path, std::ios::binary), .size = 0};
  std::error_code error;
  opened.size = fs::file_size(path, error);
  if (!opened.file || error) return fail(release.entry.file + " is missing from the bundle");
  return opened;
}

Error mismatch(const BundleRelease& release, std::string_view got) {
  const auto& expected = release.manifest->release;
  return Error(checksum_mismatch(expected.product_id, expected.version, expected.sha256, got));
}

// Hashes what is left without keeping it: for a file of the wrong size, and for a check only.
std::string hash_rest(std::ifstream& file, const Sha256Factory& sha256) {
  auto digest = sha256();
  std::string piece(kPiece, '\0');
  while (file) {
    file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    digest->update(std::string_view(piece.data(), static_cast<std::size_t>(file.gcount())));
  }
  return digest->finish_hex();
}

// The name the copy takes in the download folder, made the way a download's name is.
std::string copy_name(const BundleRelease& release) {
  ProductRelease named = release.manifest->release;
  named.url = *installer_name_in(release.entry.file);
  return installer_file_name(named);
}

}  // namespace

ErrorOr<void> check_installer(const ReadBundle& bundle, const BundleRelease& release,
                              const Sha256Factory& sha256) {
  auto opened = TRY(open_installer(bundle, release));
  auto digest = hash_rest(opened.file, sha256);
  if (opened.size != release.manifest->size_bytes ||
      !same_digest(release.manifest->release.sha256, digest)) {
    return std::unexpected(mismatch(release, digest));
  }
  return {};
}

ErrorOr<DownloadedInstaller> copy_installer(const ReadBundle& bundle, const BundleRelease& release,
                                            const fs::path& destination,
                                            const InstallerDownloadServices& services,
                                            const DownloadControls& controls) {
  auto opened = TRY(open_installer(bundle, release));
  const std::uint64_t expected_size = release.manifest->size_bytes;
  if (opened.size != expected_size) {
    return std::unexpected(mismatch(release, hash_rest(opened.file, services.sha256)));
  }
  BodyDigest body(services.sha256);
  if (!body.set_aside(expected_size)) return fail("Not enough memory to copy the installer");
  ProgressMeter meter(controls.progress);
  std::string piece(kPiece, '\0');
  // Never more than the manifest's size is held: a file that grew since is caught below.
  while (opened.file && body.size() <= expected_size) {
    if (controls.cancel != nullptr && controls.cancel->cancelled()) {
      return fail(std::string(kDownloadCancelled));
    }
    opened.file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    auto got = static_cast<std::size_t>(opened.file.gcount());
    if (!body.append(std::string_view(piece.data(), got))) {
      return fail("Not enough memory to copy the installer");
    }
    meter.update(body.size(), expected_size);
  }
  auto digest = body.finish_hex();
  if (body.size() != expected_size || !same_digest(release.manifest->release.sha256, digest)) {
    return std::unexpected(mismatch(release, digest));
  }
  meter.finish(body.size(), expected_size);
  if (int error = platform::make_directories(destination); error != 0) {
    return std::unexpected(Error::from_os(error));
  }
  auto path = destination / path_from_utf8(copy_name(release));
  return save_verified_installer(writes_of(services), path, body.take_bytes(), std::move(digest),
                                 controls.cancel);
}

}  // namespace hub::bundle
