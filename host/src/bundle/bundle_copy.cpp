#include "bundle/bundle_copy.h"

#include "bundle/bundle_room.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "products/body_digest.h"
#include "products/progress_meter.h"

namespace hub::bundle {
namespace {

namespace fs = std::filesystem;

// Bytes per read, which also sets how often a copy looks for a cancel and reports progress.
constexpr std::size_t kPiece = 1024 * 1024;

Error mismatch(const BundleRelease& release, std::string_view got) {
  const auto& expected = release.manifest->release;
  return Error(checksum_mismatch(expected.product_id, expected.version, expected.sha256, got));
}

// A file of another size cannot match, so it is refused without reading it.
Error size_mismatch(const BundleRelease& release, std::uint64_t size) {
  return mismatch(release,
                  concat("a file of ", size, " bytes, not ", release.manifest->size_bytes));
}

// The file as it is now, opened once and read from that handle: the stick may have changed.
// Never more than one byte past the manifest's size is read, so a grown file is caught.
ErrorOr<BundleFile> open_installer(const ReadBundle& bundle, const BundleRelease& release) {
  if (release.problem) return fail(*release.problem);
  auto room = TRY(BundleRoom::open(bundle.folder));
  auto file = TRY(room.open_installer(release.entry.file, release.manifest->size_bytes + 1));
  if (!file) return fail(release.entry.file + " is missing from the bundle");
  if (file->size() != release.manifest->size_bytes) {
    return std::unexpected(size_mismatch(release, file->size()));
  }
  return std::move(*file);
}

}  // namespace

ErrorOr<void> check_installer(const ReadBundle& bundle, const BundleRelease& release,
                              const Sha256Factory& sha256) {
  auto file = TRY(open_installer(bundle, release));
  auto digest = TRY(file.hash_rest(sha256));
  if (!same_digest(release.manifest->release.sha256, digest)) {
    return std::unexpected(mismatch(release, digest));
  }
  return {};
}

ErrorOr<DownloadedInstaller> copy_installer(const ReadBundle& bundle, const BundleRelease& release,
                                            const fs::path& destination,
                                            const InstallerDownloadServices& services,
                                            const DownloadControls& controls) {
  auto file = TRY(open_installer(bundle, release));
  const std::uint64_t expected_size = release.manifest->size_bytes;
  BodyDigest body(services.sha256);
  if (!body.set_aside(expected_size)) return fail("Not enough memory to copy the installer");
  ProgressMeter meter(controls.progress);
  std::string piece(kPiece, '\0');
  // Never more than the manifest's size is held: a file that grew since is caught below.
  for (;;) {
    if (controls.cancel != nullptr && controls.cancel->cancelled()) {
      return fail(std::string(kDownloadCancelled));
    }
    auto got = TRY(file.read(piece));
    if (got == 0) break;
    if (!body.append(std::string_view(piece.data(), got))) {
      return fail("Not enough memory to copy the installer");
    }
    meter.update(body.size(), expected_size);
  }
  if (body.size() != expected_size) return std::unexpected(size_mismatch(release, body.size()));
  auto digest = body.finish_hex();
  if (!same_digest(release.manifest->release.sha256, digest)) {
    return std::unexpected(mismatch(release, digest));
  }
  meter.finish(body.size(), expected_size);
  if (int error = platform::make_directories(destination); error != 0) {
    return std::unexpected(Error::from_os(error));
  }
  // Named as a download of the signed release is, never by the unsigned index.
  auto path = destination / path_from_utf8(installer_file_name(release.manifest->release));
  return save_verified_installer(writes_of(services), path, body.take_bytes(), std::move(digest),
                                 controls.cancel);
}

}  // namespace hub::bundle
