#include <string>

#include "platform/linux/wine_prefix.h"
#include "platform/platform.h"

// Windows drives live in a Wine prefix here: Wine keeps one link per drive letter in
// <prefix>/dosdevices, so "C:\a\b" is dosdevices/c:/a/b.
namespace hub::platform {
namespace {

std::filesystem::path prefix_folder() {
  return linux_impl::prefix_in_use().path;
}

bool is_drive_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// The prefix in use: the one chosen in the window, then WINEPREFIX, then ~/.wine.
std::optional<std::filesystem::path> wine_prefix() {
  return prefix_folder();
}

std::optional<std::filesystem::path> windows_path_to_native(std::string_view windows_path) {
  if (windows_path.size() < 2 || !is_drive_letter(windows_path[0]) || windows_path[1] != ':') {
    return std::nullopt;
  }
  auto dosdevices = prefix_folder() / "dosdevices";
  std::error_code error;
  if (!std::filesystem::is_directory(dosdevices, error)) return std::nullopt;
  char letter = static_cast<char>(windows_path[0] | 0x20);
  std::filesystem::path native = dosdevices / (std::string(1, letter) + ":");
  std::string_view rest = windows_path.substr(2);
  while (!rest.empty()) {
    auto separator = rest.find_first_of("\\/");
    std::string_view part = rest.substr(0, separator);
    if (!part.empty()) native /= std::string(part);
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + 1);
  }
  return native;
}

std::string native_to_windows_path(const std::filesystem::path& path) {
  auto absolute = std::filesystem::absolute(path).lexically_normal();
  auto dosdevices = (prefix_folder() / "dosdevices").lexically_normal();
  auto relative = absolute.lexically_relative(dosdevices);
  std::string text;
  auto first = relative.begin();
  if (!relative.empty() && first != relative.end() && first->string().size() == 2 &&
      first->string()[1] == ':' && is_drive_letter(first->string()[0])) {
    text = std::string(1, static_cast<char>(first->string()[0] & ~0x20)) + ":";
    for (auto it = std::next(first); it != relative.end(); ++it) text += "\\" + it->string();
    if (text.size() == 2) text += "\\";
    return text;
  }
  // Wine maps the whole Unix tree to Z:.
  text = "Z:";
  for (const auto& part : absolute.relative_path()) text += "\\" + part.string();
  if (text.size() == 2) text += "\\";
  return text;
}

}  // namespace hub::platform
