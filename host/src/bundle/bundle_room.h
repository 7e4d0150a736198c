#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/sha256.h"
#include "platform/platform.h"

// Every read of a bundle folder goes through here. The folder is a stick passed around: any
// name in it may be a link, a pipe, a device or a huge sparse file, and may change between
// two looks. So each file is opened once, without following a link, judged from its handle,
// and read from that handle no further than its cap.
namespace hub::bundle {

// The index and the manifest are far smaller than this.
inline constexpr std::uint64_t kTextCap = 16u << 20;

// The file's name when `file` is "installers/<name>" with a plain name: no further folder, no
// "..", no drive or stream mark, no backslash. Nothing otherwise.
std::optional<std::string> installer_name_in(std::string_view file);
std::string installer_file(std::string_view name);
// Whether the name ends in ".<kind>" (any case), so it runs as that kind of installer.
bool name_fits_kind(std::string_view name, std::string_view kind);

// One plain file of the bundle, open for reading.
class BundleFile {
 public:
  BundleFile(platform::FileHandle handle, std::uint64_t size, std::uint64_t cap)
      : handle_(handle), size_(size), left_(cap) {}
  BundleFile(BundleFile&& other) noexcept;
  BundleFile& operator=(BundleFile&&) = delete;
  ~BundleFile();

  // The size the handle had when opened.
  std::uint64_t size() const { return size_; }
  // Up to `buffer.size()` bytes; 0 at the end or once the cap is read.
  ErrorOr<std::size_t> read(std::span<char> buffer);
  // The SHA-256 of the rest, up to the cap.
  ErrorOr<std::string> hash_rest(const Sha256Factory& sha256);

 private:
  std::optional<platform::FileHandle> handle_;
  std::uint64_t size_;
  std::uint64_t left_;
};

class BundleRoom {
 public:
  // Refused when the folder is no folder; a link to one is the user's own choice.
  static ErrorOr<BundleRoom> open(const std::filesystem::path& folder);
  BundleRoom(BundleRoom&& other) noexcept;
  BundleRoom& operator=(BundleRoom&&) = delete;
  ~BundleRoom();

  const std::filesystem::path& path() const { return path_; }

  // The whole text of `name` in the folder (the index or the manifest); nothing when there is
  // no such file. Refused for a link, no plain file, or more than kTextCap bytes.
  ErrorOr<std::optional<std::string>> read_text(std::string_view name) const;

  // The installer `file` ("installers/<name>"), to be read no further than `cap` bytes;
  // nothing when it is missing. Refused when the name leads outside the installers folder or
  // the folder or the file is a link or no plain file.
  ErrorOr<std::optional<BundleFile>> open_installer(std::string_view file, std::uint64_t cap) const;

  // Where an export writes the installer `file`: the same name checks, with a link refused.
  ErrorOr<std::filesystem::path> installer_path(std::string_view file) const;

 private:
  BundleRoom(std::filesystem::path path, platform::FileHandle folder)
      : path_(std::move(path)), folder_(folder) {}

  std::filesystem::path path_;
  std::optional<platform::FileHandle> folder_;
};

}  // namespace hub::bundle
