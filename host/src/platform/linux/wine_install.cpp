#include "platform/linux/wine_install.h"

#include <array>
#include <fstream>
#include <vector>

#include "core/strings.h"
#include "platform/linux/spawn.h"

namespace hub::platform::linux_impl {
namespace {

// os-release is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kOsReleaseLimit = 64 * 1024;

struct Installer {
  std::string_view id;
  std::string_view command;
};
constexpr std::array kInstallers{
    Installer{"debian", "sudo apt install wine"},
    Installer{"ubuntu", "sudo apt install wine"},
    Installer{"fedora", "sudo dnf install wine"},
    Installer{"arch", "sudo pacman -S wine"},
    Installer{"opensuse", "sudo zypper install wine"},
    Installer{"suse", "sudo zypper install wine"},
};

// A value as the format writes it: bare, or in single or double quotes.
std::string unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

std::optional<std::string> value_of(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == '=') {
      return unquoted(line.substr(key.size() + 1));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> list;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) list.push_back(std::move(word));
      word.clear();
    } else {
      word += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    }
  }
  if (!word.empty()) list.push_back(std::move(word));
  return list;
}

std::optional<std::string_view> command_for(std::string_view id) {
  for (const auto& installer : kInstallers) {
    // openSUSE's IDs carry the edition: "opensuse-tumbleweed", "opensuse-leap".
    if (id == installer.id || (id.starts_with(installer.id) && id.size() > installer.id.size() &&
                               id[installer.id.size()] == '-' && installer.id == "opensuse")) {
      return installer.command;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> wine_install_command(std::string_view os_release) {
  std::vector<std::string> ids = words(value_of(os_release, "ID").value_or(""));
  for (auto& like : words(value_of(os_release, "ID_LIKE").value_or(""))) ids.push_back(like);
  for (const auto& id : ids) {
    if (auto command = command_for(id)) return std::string(*command);
  }
  return std::nullopt;
}

std::string wine_needed_text(const std::filesystem::path& os_release) {
  std::ifstream file(os_release, std::ios::binary);
  std::string text(kOsReleaseLimit, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (auto command = wine_install_command(text)) {
    return concat(kWineNeeded, ". Install it with: ", *command);
  }
  return concat(kWineNeeded,
                ". Install Wine with your distribution's package manager, then try again.");
}

std::optional<std::string> wine_missing() {
  if (on_path("wine")) return std::nullopt;
  return wine_needed_text("/etc/os-release");
}

}  // namespace hub::platform::linux_impl
