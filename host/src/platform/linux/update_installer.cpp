#include <fstream>
#include <iterator>

#include "platform/linux/spawn.h"
#include "platform/linux/wine_prefix.h"
#include "platform/platform.h"

// The Windows installer of a Hub update runs here through Wine, with the same parameters the
// Windows shell would pass.
namespace hub::platform {
namespace {

constexpr std::intptr_t kStarted = 42;
constexpr std::intptr_t kNoAssociation = 31;

// Splits a Windows command line as a Windows program reads it: blanks separate outside quotes,
// backslashes count only before a quote, and "" inside quotes is a literal quote.
std::vector<std::string> split_windows_command_line(std::string_view line) {
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_argument) arguments.push_back(std::move(current));
      current.clear();
      in_argument = false;
      continue;
    }
    in_argument = true;
    if (c == '\\') {
      std::size_t count = 0;
      while (i < line.size() && line[i] == '\\') ++count, ++i;
      if (i < line.size() && line[i] == '"') {
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current += '"';
          continue;
        }
      } else {
        current.append(count, '\\');
      }
      --i;
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        current += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    current += c;
  }
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

}  // namespace

std::intptr_t start_installer(std::string_view program, std::string_view parameters) {
  if (!linux_impl::on_path("wine")) return kNoAssociation;
  std::vector<std::string> argv = {"wine", std::string(program)};
  for (auto& argument : split_windows_command_line(parameters)) argv.push_back(std::move(argument));
  return linux_impl::spawn_detached(argv, linux_impl::wine_environment()) == 0 ? kStarted
                                                                               : kNoAssociation;
}

std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

}  // namespace hub::platform
