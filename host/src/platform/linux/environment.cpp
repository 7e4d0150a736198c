/*
 * Works out the user's folders from environment variables, with a fixed fallback for each one that
 * is missing. The folder lookups go through env(), and they treat an empty variable like an unset
 * one.
 */
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace hub::platform {
namespace {

std::filesystem::path home_dir() {
  auto home = env("HOME");
  return home && !home->empty() ? std::filesystem::path(*home) : std::filesystem::path("/");
}

std::filesystem::path xdg_dir(std::string_view variable, std::string_view fallback) {
  auto value = env(variable);
  // A relative value is passed over as if unset, so it can't make the result depend on the working
  // directory.
  if (value && !value->empty() && value->front() == '/') return *value;
  return home_dir() / fallback;
}

// Reads XDG_DOWNLOAD_DIR from user-dirs.dirs the way GLib does: a quoted value that is
// either absolute or starts with $HOME.
std::optional<std::filesystem::path> user_dirs_download() {
  std::ifstream file(xdg_dir("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
  while (std::getline(file, line)) {
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The first line with this key settles the answer: a malformed value there ends the search,
    // and downloads_dir() falls back to Downloads in the home folder.
    if (!text.starts_with(kKey)) continue;
    text.remove_prefix(kKey.size());
    auto close = text.find('"');
    if (close == std::string_view::npos) return std::nullopt;
    text = text.substr(0, close);
    if (text.starts_with("$HOME")) {
      text.remove_prefix(5);
      // "$HOMEwork" names another variable, not a folder below the home one. For "$HOME/Music" the
      // slash is stripped next, since appending an absolute path would replace the home folder
      // instead of extending it.
      if (!text.empty() && text.front() != '/') return std::nullopt;
      while (!text.empty() && text.front() == '/') text.remove_prefix(1);
      return text.empty() ? home_dir() : home_dir() / text;
    }
    if (text.starts_with('/')) return std::filesystem::path(text);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> env(std::string_view name) {
  // The view may lack a terminating null, so getenv gets a copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path temp_dir() {
  std::error_code error;
  auto dir = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : dir;
}

std::filesystem::path downloads_dir() {
  return user_dirs_download().value_or(home_dir() / "Downloads");
}

std::filesystem::path profile_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share") / "halvane-hub" / "webview";
}

std::string os_error_message(int code) {
  return std::strerror(code);
}

}  // namespace hub::platform
