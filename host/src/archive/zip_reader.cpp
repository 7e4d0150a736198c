/*
 * Unpacks a ZIP archive from memory in two passes: the first builds a checked list of all entries,
 * the second creates folders and writes files from that list. libzip opens the archive and
 * decompresses, while the names are also read straight from the central directory and matched to
 * libzip's entries by position. The open archive borrows the caller's bytes, so they must stay
 * alive and unchanged for the whole call. A failure in the second pass leaves the files already
 * written in place.
 */
#include "archive/zip_reader.h"

#include <zip.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/strings.h"
#include "core/utf8.h"
#include "update/package.h"

namespace hub::archive {
namespace {

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using Entry = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

// The type field of a Unix file mode, and below it the value that marks a symbolic link.
constexpr std::uint32_t kFileTypeMask = 0170000;
constexpr std::uint32_t kSymbolicLink = 0120000;

Error archive_error(std::string_view what, zip_error_t* error) {
  return Error(
      concat("the update archive cannot be read: ", what, ": ", zip_error_strerror(error)));
}

ErrorOr<Archive> open_archive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which still belongs to the caller.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    auto failure = archive_error("opening", &error);
    zip_error_fini(&error);
    return std::unexpected(failure);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // An opened archive owns its source; after a failed open it is still ours to free.
    zip_source_free(source);
    // The message has to be built before zip_error_fini releases the error's text.
    auto failure = archive_error("opening", &error);
    zip_error_fini(&error);
    return std::unexpected(failure);
  }
  zip_error_fini(&error);
  return Archive(archive, &zip_discard);
}

// Starts at the last byte, so the bytes 34 12 give 0x12 and then 0x1234. The cast stops bytes
// above 0x7f from being sign-extended. The range is not checked here: callers make sure that it
// lies inside the bytes.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The stored names, read from the central directory itself: libzip turns a NUL inside a name
// into a blank, which would hide it from the name rules. Nothing when the directory cannot be
// walked.
std::optional<std::vector<std::string>> stored_names(std::string_view bytes) {
  constexpr std::size_t kEndSize = 22;
  if (bytes.size() < kEndSize) return std::nullopt;
  // The end record is 22 bytes plus an optional comment, so the search runs backwards from the
  // last place where it would fit.
  std::size_t end = bytes.rfind(std::string_view("PK\x05\x06", 4), bytes.size() - kEndSize);
  if (end == std::string_view::npos) return std::nullopt;
  std::uint64_t count = little_endian(bytes, end + 10, 2);
  std::uint64_t size = little_endian(bytes, end + 12, 4);
  std::uint64_t offset = little_endian(bytes, end + 16, 4);
  std::size_t directory_end = end;
  // A field with all bits set means that the real value is in the ZIP64 end record. A 20-byte
  // locator directly before the ordinary end record says where that is.
  if ((count == 0xffff || size == 0xffffffff || offset == 0xffffffff) && end >= 20 &&
      bytes.substr(end - 20, 4) == std::string_view("PK\x06\x07", 4)) {
    std::uint64_t end64 = little_endian(bytes, end - 20 + 8, 8);
    // Comparing with the size less 56, the record's fixed length, avoids a sum that a huge end64
    // could wrap around. The size test before it keeps the subtraction from going below zero.
    if (bytes.size() < 56 || end64 > bytes.size() - 56 ||
        bytes.substr(end64, 4) != std::string_view("PK\x06\x06", 4)) {
      return std::nullopt;
    }
    count = little_endian(bytes, end64 + 32, 8);
    size = little_endian(bytes, end64 + 40, 8);
    offset = little_endian(bytes, end64 + 48, 8);
    directory_end = end64;
  }
  // Data in front of the archive moves every offset; the directory still ends where it ends.
  if (size > directory_end) return std::nullopt;
  // With 100 bytes in front of an archive whose 200-byte directory was at 1000, the directory ends
  // at 1300 and starts at 1100. The stated offset 1000 is used only if an entry header begins
  // there.
  std::uint64_t at = directory_end - size;
  if (offset <= directory_end - size &&
      bytes.substr(offset, 4) == std::string_view("PK\x01\x02", 4)) {
    at = offset;
  }
  std::vector<std::string> names;
  // Each round moves at least 46 bytes on, so a count that is too high runs into the directory's
  // end and yields nothing.
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at + 46 > directory_end || bytes.substr(at, 4) != std::string_view("PK\x01\x02", 4))
      return std::nullopt;
    auto name_size = little_endian(bytes, at + 28, 2);
    // The extra field and the entry's comment follow the name and are skipped.
    auto rest = little_endian(bytes, at + 30, 2) + little_endian(bytes, at + 32, 2);
    if (at + 46 + name_size + rest > directory_end) return std::nullopt;
    names.emplace_back(bytes.substr(at + 46, name_size));
    at += 46 + name_size + rest;
  }
  return names;
}

struct Planned {
  zip_uint64_t index;
  std::string name;
  bool directory;
};

// Names come from outside and decide where files are written: all of them are checked
// before the first byte is.
ErrorOr<std::vector<Planned>> plan(zip_t* archive, std::string_view bytes) {
  zip_int64_t count = zip_get_num_entries(archive, 0);
  auto stored = stored_names(bytes);
  // Entries are paired by index below, which holds only if both readings found the same number.
  if (!stored || stored->size() != static_cast<std::uint64_t>(count)) {
    return fail("the update archive cannot be read: its central directory is damaged");
  }
  std::vector<Planned> entries;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    // The raw form is the name without character conversion, so it can be compared with the stored
    // bytes.
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return std::unexpected(archive_error("listing", zip_get_error(archive)));
    std::string name(raw);
    // libzip's name is the stored one unless a NUL was blanked out.
    if ((*stored)[index] != name) name = (*stored)[index];
    if (auto problem = update::unsafe_zip_entry_name(name)) {
      return fail(
          concat("the update archive holds an entry whose name has ", *problem, ": `", name, "`"));
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Unix archivers keep the file mode in the upper sixteen bits: 0120777 masks to 0120000, a
    // link, and 0100644 to 0100000, a plain file.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
        ((attributes >> 16) & kFileTypeMask) == kSymbolicLink) {
      return fail(concat("the update archive holds a symbolic link: `", name, "`"));
    }
    // Must be read before the next line moves the name away.
    bool directory = name.ends_with('/');
    entries.push_back({index, std::move(name), directory});
  }
  return entries;
}

ErrorOr<void> extract(zip_t* archive, const Planned& entry, const std::filesystem::path& target) {
  Entry file(zip_fopen_index(archive, entry.index, 0), &zip_fclose);
  if (!file) return std::unexpected(archive_error(entry.name, zip_get_error(archive)));
  // Streams carry no error code of their own. Clearing errno keeps an older failure from being
  // reported as this one; EIO serves when nothing was set.
  errno = 0;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(Error::from_os(errno != 0 ? errno : EIO));
  std::string buffer(1 << 16, '\0');
  while (true) {
    zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(archive_error(entry.name, zip_file_get_error(file.get())));
    if (got == 0) break;
    // A failed write needs no test here: the stream stays failed, and the check after close
    // reports it.
    out.write(buffer.data(), got);
  }
  // Closing writes out what is still buffered, so a full disk may only show now.
  out.close();
  if (!out) return std::unexpected(Error::from_os(errno != 0 ? errno : EIO));
  return {};
}

}  // namespace

ErrorOr<std::vector<std::filesystem::path>> unzip_into(std::string_view bytes,
                                                       const std::filesystem::path& folder) {
  auto archive = TRY(open_archive(bytes));
  auto entries = TRY(plan(archive.get(), bytes));
  const auto root = folder.lexically_normal();
  std::vector<std::filesystem::path> written;
  for (const auto& entry : entries) {
    auto relative = path_from_utf8(entry.name);
    auto target = (root / relative).lexically_normal();
    // The name rules already keep every entry inside; this states the promise outright.
    auto inside = target.lexically_relative(root);
    if (inside.empty() || *inside.begin() == "..") {
      return fail(
          concat("the update archive holds an entry outside its folder: `", entry.name, "`"));
    }
    std::error_code error;
    // An archive need not list its folders, so a file's parents are created as well.
    std::filesystem::create_directories(entry.directory ? target : target.parent_path(), error);
    if (error) return std::unexpected(Error::from_os(error.value()));
    if (entry.directory) continue;
    TRY(extract(archive.get(), entry, target));
    written.push_back(relative.lexically_normal());
  }
  return written;
}

}  // namespace hub::archive
