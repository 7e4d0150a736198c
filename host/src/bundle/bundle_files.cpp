/*
 * Turns the file text of an index entry into a path inside the bundle folder, and reads the
 * bundle's small text files whole. installer_path judges the text first and the disk second. It
 * answers for that moment only, and a missing file passes, so a caller that needs the file asks
 * plain_file_exists next.
 */
#include "bundle/bundle_files.h"

#include <fstream>
#include <sstream>

#include "bundle/bundle_index.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace hub::bundle {
namespace {

namespace fs = std::filesystem;

Error outside(std::string_view file) {
  return Error(concat("The bundle names a file outside its installers folder: ", file));
}

// Only a plain entry, or none at all, is fine.
bool plain_or_missing(const fs::path& path, fs::file_type wanted) {
  // symlink_status looks at the link itself, so a link to a directory is no directory here. A
  // failed query gives a type that is neither accepted one.
  std::error_code error;
  auto type = fs::symlink_status(path, error).type();
  return type == fs::file_type::not_found || type == wanted;
}

}  // namespace

ErrorOr<fs::path> installer_path(const fs::path& folder, std::string_view file) {
  auto name = installer_name_in(file);
  if (!name) return std::unexpected(outside(file));
  auto installers = folder / path_from_utf8(kInstallersFolder);
  auto path = installers / path_from_utf8(*name);
  if (!plain_or_missing(installers, fs::file_type::directory) ||
      !plain_or_missing(path, fs::file_type::regular)) {
    return std::unexpected(outside(file));
  }
  return path;
}

ErrorOr<std::optional<std::string>> read_small_file(const fs::path& path) {
  std::error_code error;
  // exists answers false on an error too, so a path that cannot be queried reads as no file.
  if (!fs::exists(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(concat("cannot read ", path_to_utf8(path)));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(concat("cannot read ", path_to_utf8(path)));
  return text.str();
}

bool plain_file_exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

}  // namespace hub::bundle
