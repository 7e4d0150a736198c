/*
 * Opens the files of a bundle relative to a folder handle that is already open, and judges each by
 * the kind reported for the opened entry. A fresh handle sits in a HeldEntry, which closes it on
 * an early return, until release() passes it on to a BundleRoom or BundleFile that closes it in
 * its destructor. Installer names pass installer_name_in before anything is opened under them.
 * What a BundleFile reads counts against one budget, its cap, whichever method does the reading.
 */
#include "bundle/bundle_room.h"

#include <utility>

#include "bundle/bundle_index.h"
#include "core/strings.h"
#include "core/text.h"
#include "core/utf8.h"

namespace hub::bundle {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::OpenedEntry;

// Files are read in pieces of 1 MiB, so hashing a large installer needs no more memory than a
// small one.
constexpr std::size_t kReadPiece = 1024 * 1024;

Error outside(std::string_view file) {
  return Error(concat("The bundle names a file outside its installers folder: ", file));
}

// Closes what it holds, so no early return leaks a handle.
struct HeldEntry {
  OpenedEntry entry;
  HeldEntry() = default;
  HeldEntry(const HeldEntry&) = delete;
  // Only these two kinds are treated as carrying an open handle.
  ~HeldEntry() {
    if (entry.kind == EntryKind::Plain || entry.kind == EntryKind::Folder) {
      platform::close_file(entry.handle);
    }
  }
  // Setting the kind to Missing makes the destructor skip the close, so the caller must close the
  // handle from here on. The size is left alone and can still be read after the release.
  platform::FileHandle release() {
    entry.kind = EntryKind::Missing;
    return entry.handle;
  }
};

// Success only means that the platform call worked. Callers still have to look at
// `held.entry.kind`, since a missing file arrives that way and not as an error.
ErrorOr<void> open_in(platform::FileHandle folder, std::string_view name, HeldEntry& held) {
  if (int error = platform::open_in_folder(folder, path_from_utf8(name), held.entry); error != 0) {
    return std::unexpected(Error::from_os(error));
  }
  return {};
}

// The installers folder; nothing when there is none.
ErrorOr<std::optional<platform::FileHandle>> open_installers(platform::FileHandle folder,
                                                             std::string_view file) {
  HeldEntry installers;
  TRY(open_in(folder, kInstallersFolder, installers));
  if (installers.entry.kind == EntryKind::Missing) return std::nullopt;
  // `file` serves only to name the installer in this error.
  if (installers.entry.kind != EntryKind::Folder) return std::unexpected(outside(file));
  return installers.release();
}

}  // namespace

// "installers/setup.exe" gives "setup.exe", while "installers/sub/setup.exe" gives nothing because
// of its second slash.
std::optional<std::string> installer_name_in(std::string_view file) {
  const std::string prefix = concat(kInstallersFolder, "/");
  if (!file.starts_with(prefix)) return std::nullopt;
  std::string_view name = file.substr(prefix.size());
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (char c : name) {
    // Plain char may be signed, and then the bytes of a non-ASCII UTF-8 name would be negative and
    // count as control characters.
    auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) return std::nullopt;
  }
  return std::string(name);
}

std::string installer_file(std::string_view name) {
  return concat(kInstallersFolder, "/", name);
}

// The last dot decides: "setup.msi.exe" fits "exe" and not "msi". An empty kind is refused, as it
// would otherwise match a name that ends in a dot.
bool name_fits_kind(std::string_view name, std::string_view kind) {
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && !kind.empty() &&
         ascii_lower(name.substr(dot + 1)) == ascii_lower(kind);
}

// Moving an optional leaves the source engaged, so the exchange empties it; otherwise both objects
// would close the same handle.
BundleFile::BundleFile(BundleFile&& other) noexcept
    : handle_(std::exchange(other.handle_, std::nullopt)), size_(other.size_), left_(other.left_) {}

BundleFile::~BundleFile() {
  if (handle_) platform::close_file(*handle_);
}

ErrorOr<std::size_t> BundleFile::read(std::span<char> buffer) {
  if (!handle_ || left_ == 0) return 0;
  // The limit is the cap and not size_, so a file that grew after the open can be read past its
  // first size. The cast loses nothing, because left_ is smaller than the buffer's size here.
  if (buffer.size() > left_) buffer = buffer.first(static_cast<std::size_t>(left_));
  std::size_t got = 0;
  if (int error = platform::read_file(*handle_, buffer, got); error != 0) {
    return std::unexpected(Error::from_os(error));
  }
  left_ -= got;
  return got;
}

// Starts where earlier reads stopped, so bytes already read are not in the digest, and a second
// call would find nothing left to hash. A file longer than the cap gives the digest of the part up
// to the cap, without an error.
ErrorOr<std::string> BundleFile::hash_rest(const Sha256Factory& sha256) {
  auto digest = sha256();
  std::string piece(kReadPiece, '\0');
  for (;;) {
    auto got = TRY(read(piece));
    if (got == 0) break;
    digest->update(std::string_view(piece.data(), got));
  }
  return digest->finish_hex();
}

ErrorOr<BundleRoom> BundleRoom::open(const fs::path& folder) {
  HeldEntry held;
  if (int error = platform::open_folder(folder, held.entry); error != 0) {
    return std::unexpected(Error::from_os(error));
  }
  // A missing folder gets the same text as a folder without an index.
  if (held.entry.kind == EntryKind::Missing) {
    return fail(concat("No Halvane Hub bundle in this folder: ", kIndexName, " is missing"));
  }
  if (held.entry.kind != EntryKind::Folder) {
    return fail(concat(path_to_utf8(folder), " is no folder"));
  }
  return BundleRoom(folder, held.release());
}

BundleRoom::BundleRoom(BundleRoom&& other) noexcept
    : path_(std::move(other.path_)), folder_(std::exchange(other.folder_, std::nullopt)) {}

BundleRoom::~BundleRoom() {
  if (folder_) platform::close_file(*folder_);
}

ErrorOr<std::optional<std::string>> BundleRoom::read_text(std::string_view name) const {
  HeldEntry held;
  TRY(open_in(*folder_, name, held));
  if (held.entry.kind == EntryKind::Missing) return std::nullopt;
  if (held.entry.kind != EntryKind::Plain) {
    return fail(concat("This bundle's ", name, " is a link or no plain file"));
  }
  auto too_large = [&] {
    return fail(concat("This bundle's ", name, " is larger than ", kTextCap >> 20, " MiB"));
  };
  // A file that is already too large is refused before any of it is read.
  if (held.entry.size > kTextCap) return too_large();
  // The one byte beyond the cap is what makes growth visible. A file that grew past 16777216 bytes
  // yields a text of 16777217, which the last check refuses; with the bare cap it would be cut
  // short unnoticed.
  BundleFile file(held.release(), held.entry.size, kTextCap + 1);
  std::string text;
  std::string piece(kReadPiece, '\0');
  for (;;) {
    auto got = TRY(file.read(piece));
    if (got == 0) break;
    text.append(piece.data(), got);
  }
  // It may have grown since it was judged.
  if (text.size() > kTextCap) return too_large();
  return text;
}

ErrorOr<std::optional<BundleFile>> BundleRoom::open_installer(std::string_view file,
                                                              std::uint64_t cap) const {
  auto name = installer_name_in(file);
  if (!name) return std::unexpected(outside(file));
  auto installers = TRY(open_installers(*folder_, file));
  if (!installers) return std::nullopt;
  HeldEntry folder;
  // open_installers gave the handle away, so it is wrapped again at once and every return below
  // closes it.
  folder.entry = {.kind = EntryKind::Folder, .handle = *installers, .size = 0};
  HeldEntry held;
  TRY(open_in(*installers, *name, held));
  if (held.entry.kind == EntryKind::Missing) return std::nullopt;
  if (held.entry.kind != EntryKind::Plain) return std::unexpected(outside(file));
  return BundleFile(held.release(), held.entry.size, cap);
}

// A missing folder or file is no error here, since the path may be one still to be written. The
// handles serve only the checks and are closed on return; the answer is built from the room's path
// and the checked name.
ErrorOr<fs::path> BundleRoom::installer_path(std::string_view file) const {
  auto name = installer_name_in(file);
  if (!name) return std::unexpected(outside(file));
  auto installers = TRY(open_installers(*folder_, file));
  if (installers) {
    HeldEntry folder;
    folder.entry = {.kind = EntryKind::Folder, .handle = *installers, .size = 0};
    HeldEntry held;
    TRY(open_in(*installers, *name, held));
    if (held.entry.kind != EntryKind::Missing && held.entry.kind != EntryKind::Plain) {
      return std::unexpected(outside(file));
    }
  }
  return path_ / path_from_utf8(kInstallersFolder) / path_from_utf8(*name);
}

}  // namespace hub::bundle
