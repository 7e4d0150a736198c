/*
 * Turns path text into native paths and decides whether a folder may be bridged. Both public
 * functions go through native_of, which takes a native absolute path or a drive-letter path and
 * gives nothing for other text. plugin_path_to_native accepts a path whose file is missing, while
 * folder_inside_prefix needs an existing folder, because it compares fully resolved paths.
 */
#include "daw_bridge/folder_check.h"

#include "core/strings.h"
#include "platform/platform.h"

namespace hub::daw_bridge {
namespace {

bool drive_form(std::string_view path) {
  // Or-ing with 0x20 folds ASCII capitals to small letters, so "C:\x" and "c:/x" both pass, while
  // "C:x" does not.
  return path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') &&
         path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

std::optional<std::filesystem::path> native_of(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.front() == '/') return std::filesystem::path(path);
  if (drive_form(path)) return platform::windows_path_to_native(path);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> plugin_path_to_native(std::string_view path) {
  auto native = native_of(path);
  if (!native) return std::nullopt;
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(*native, error);
  return error ? native->lexically_normal() : resolved;
}

ErrorOr<std::filesystem::path> folder_inside_prefix(
    std::string_view folder, const std::optional<std::filesystem::path>& prefix) {
  if (!prefix) return fail("There is no Wine prefix on this system");
  std::error_code error;
  auto drive_c = std::filesystem::canonical(*prefix / "drive_c", error);
  if (error) return fail(concat("The Wine prefix ", prefix->string(), " has no drive_c"));
  auto refusal = [&] {
    return fail(concat("Only a folder inside the Hub's Wine prefix (", drive_c.string(),
                       ") can be added to the plug-in bridge"));
  };
  auto native = native_of(folder);
  if (!native) return refusal();
  auto resolved = std::filesystem::canonical(*native, error);
  if (error) return fail(concat("The folder ", std::string(folder), " does not exist"));
  if (!std::filesystem::is_directory(resolved, error))
    return fail(concat(std::string(folder), " is not a folder"));
  // Both paths are canonical by now. With drive_c at /p/drive_c, /p/drive_c/a gives "a" and
  // passes; drive_c itself gives "." and /p/b gives "../b", which are refused.
  auto relative = resolved.lexically_relative(drive_c);
  if (relative.empty() || relative == "." || *relative.begin() == "..") return refusal();
  return resolved;
}

}  // namespace hub::daw_bridge
