#include "products/launch.h"

#include <filesystem>
#include <string>

#include "commands/shell_launch.h"
#include "core/strings.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/platform.h"
#include "products/verified_installers.h"
#include "products/windows_path.h"

namespace hub {
namespace {

constexpr std::size_t kPiece = 1024 * 1024;

// Closes the held file once the start has happened.
class HeldFile {
 public:
  explicit HeldFile(platform::FileHandle file) : file_(file) {}
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { platform::close_file(file_); }
  platform::FileHandle get() const { return file_; }

 private:
  platform::FileHandle file_;
};

// Whether the file still reads as it was written: its size, then its digest.
ErrorOr<bool> unchanged(const HeldFile& file, const VerifiedInstallerFile& verified,
                        const Sha256Factory& sha256) {
  auto digest = sha256();
  std::string piece(kPiece, '\0');
  std::uint64_t size = 0;
  for (;;) {
    std::size_t got = 0;
    if (int error = platform::read_file(file.get(), piece, got); error != 0) {
      return std::unexpected(Error::from_os(error));
    }
    if (got == 0) break;
    size += got;
    if (size > verified.size_bytes) return false;
    digest->update(std::string_view(piece.data(), got));
  }
  return size == verified.size_bytes && digest->finish_hex() == ascii_lower(verified.sha256);
}

}  // namespace

ErrorOr<ExitCode> launch_installer(std::string_view path, const Sha256Factory& sha256,
                                   LaunchWait wait) {
  auto native = path_from_utf8(path);
  std::error_code error;
  auto status = std::filesystem::status(native, error);
  if (error || !std::filesystem::exists(status)) return fail(concat("Installer not found: ", path));
  auto verified = verified_installer(native);
  if (!verified) return fail(concat("Installer was not verified by this Hub: ", path));

  auto changed =
      fail(concat("Installer changed after it was verified: ", path_to_utf8(native.filename())));
  // A link put in its place is a change, whatever it points at.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(native, error))) return changed;
  platform::FileHandle opened{};
  if (int open_error = platform::open_held_file(native, opened); open_error != 0) {
    return std::unexpected(Error::from_os(open_error));
  }
  // Held until the start has happened. On Windows no one can write the file meanwhile. Linux
  // cannot hold a file against its owner's writes, and Wine opens it again by its path: a
  // process of this user could still swap it between this check and that open.
  HeldFile held(opened);
  if (!TRY(unchanged(held, *verified, sha256))) return changed;

  if (auto missing = platform::installer_runtime_missing()) return fail(*missing);
  auto extension = windows_path::extension(path);
  if (extension && ascii_lower(*extension) == "msi") {
    return shell_launch("runas", "msiexec.exe", concat("/i \"", path, "\""), wait);
  }
  return shell_launch("runas", path, std::nullopt, wait);
}

}  // namespace hub
