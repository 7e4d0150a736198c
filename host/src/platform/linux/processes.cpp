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

}  // namespace

std::vector<std::string> running_executables() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid.front()))) continue;
    // A process that ended meanwhile reads as empty and is passed over.
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string first;
    std::getline(cmdline, first, '\0');
    auto name = program_name(first);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace hub::platform
