#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/platform.h"

namespace hub::platform {
namespace {

// The program name of a process's first argument: Wine puts the Windows path of the
// executable there ("C:\Program Files\...\FL64.exe"), a native program its own path.
std::string program_name(const std::string& first_argument) {
  auto slash = first_argument.find_last_of("/\\");
  return slash == std::string::npos ? first_argument : first_argument.substr(slash + 1);
}

std::string first_argument(const std::filesystem::path& process) {
  std::ifstream cmdline(process / "cmdline", std::ios::binary);
  std::string first;
  std::getline(cmdline, first, '\0');
  return first;
}

// The file a line of /proc/<pid>/maps names: what follows the fifth field. Empty for memory
// that no file backs.
std::string_view mapped_file(std::string_view line) {
  std::size_t at = 0;
  for (int field = 0; field < 5; ++field) {
    at = line.find(' ', line.find_first_not_of(' ', at));
    if (at == std::string_view::npos) return {};
  }
  at = line.find_first_not_of(' ', at);
  return at == std::string_view::npos ? std::string_view() : line.substr(at);
}

bool at_or_under(std::string_view file, const std::string& path) {
  return file.starts_with(path) && (file.size() == path.size() || file[path.size()] == '/');
}

bool maps_any(const std::filesystem::path& process, const std::vector<std::string>& paths) {
  std::ifstream maps(process / "maps");
  for (std::string line; std::getline(maps, line);) {
    auto file = mapped_file(line);
    if (!file.starts_with('/')) continue;
    for (const auto& path : paths) {
      if (at_or_under(file, path)) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> processes_using(std::span<const std::filesystem::path> paths) {
  // The maps name files by their real paths: Wine's drive letters are links.
  std::vector<std::string> real;
  for (const auto& path : paths) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    if (!error && resolved.has_relative_path()) real.push_back(resolved.string());
  }
  std::vector<std::string> names;
  if (real.empty()) return names;
  const std::string self = std::to_string(::getpid());
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid.front())) || pid == self) {
      continue;
    }
    if (!maps_any(entry.path(), real)) continue;
    auto name = program_name(first_argument(entry.path()));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> running_executables() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid.front()))) continue;
    // A process that ended meanwhile reads as empty and is passed over.
    auto name = program_name(first_argument(entry.path()));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace hub::platform
