/*
 * Supplies the file-level steps of an update: telling the package kind, judging archive entry
 * names, making a fresh folder and writing a file. The functions share no state, and install.cpp
 * sniffs the package before it creates a folder or writes anything.
 */
#include "update/package.h"

#include <cerrno>
#include <fstream>
#include <random>

#include "core/app_info.h"
#include "core/strings.h"

namespace hub::update {

// Looks at the prefix only. Input that is empty or shorter than a signature does not match it and
// can end in the error.
ErrorOr<PackageKind> sniff_package(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("MZ")) return PackageKind::Executable;
  if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::Msi;
  if (bytes.starts_with("PK\x03\x04"sv) || bytes.starts_with("PK\x05\x06"sv) ||
      bytes.starts_with("PK\x07\x08"sv) || bytes.starts_with("PK00PK\x03\x04"sv)) {
    return PackageKind::Zip;
  }
  return fail("invalid updater binary format");
}

std::optional<std::string> unsafe_zip_entry_name(std::string_view name) {
  if (name.empty()) return "an empty name";
  if (name.find('\0') != std::string_view::npos) return "a NUL character";
  if (name.find('\\') != std::string_view::npos) return "a backslash";
  if (name.front() == '/') return "a leading \"/\"";
  bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
  if (name.size() >= 2 && letter && name[1] == ':') return "a drive letter";
  // Whole components are compared, so "a/../b" is refused at its second step while "a..b" passes.
  // Without a further slash, substr takes all that is left, so the last component is tested before
  // the loop ends.
  std::string_view rest = name;
  while (true) {
    auto slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return "a \"..\" component";
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash + 1);
  }
}

ErrorOr<std::filesystem::path> create_updater_folder(const std::filesystem::path& parent,
                                                     std::string_view version) {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937_64 random(seed());
  // Both bounds are inclusive, hence the size less one.
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  std::error_code error;
  // Only a taken name leads to another attempt; a real error ends the loop at once. Six letters
  // out of 62 give about 57 billion names, so a second attempt is rare.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = concat(app::kProductName, "-", version, "-updater-");
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    auto folder = parent / name;
    // create_directory answers false, without an error, when the name is taken.
    if (std::filesystem::create_directory(folder, error)) return folder;
    if (error) return std::unexpected(Error::from_os(error.value()));
  }
  return std::unexpected(Error::from_os(EEXIST));
}

ErrorOr<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  // The library opens and writes through the C runtime, which leaves the reason in errno.
  auto os_error = [] { return std::unexpected(Error::from_os(errno != 0 ? errno : EIO)); };
  // A successful call need not reset errno, so an old value left here could be reported as the
  // reason.
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return os_error();
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a full disk may show only now; the stream must be
  // tested after this.
  file.close();
  if (!file) return os_error();
  return {};
}

}  // namespace hub::update
