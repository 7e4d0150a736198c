#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/linux/spawn.h"
#include "platform/platform.h"

// Stands in for ShellExecuteW: answers the same codes the Windows shell would. Elevated
// starts ("runas") of Windows programs go through Wine.
namespace hub::platform {
namespace {

constexpr std::intptr_t kStarted = 42;
constexpr std::intptr_t kFileNotFound = 2;
constexpr std::intptr_t kNoAssociation = 31;

std::intptr_t launched(int error) {
  if (error == 0) return kStarted;
  return error == ENOENT ? kFileNotFound : kNoAssociation;
}

std::intptr_t open_with_desktop(std::string_view file) {
  if (!linux_impl::on_path("xdg-open")) return kFileNotFound;
  return launched(linux_impl::spawn_detached({"xdg-open", std::string(file)}));
}

// Splits a Windows command line at blanks outside double quotes; the quotes go.
std::vector<std::string> split_parameters(std::string_view parameters) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool in_word = false;
  for (char c : parameters) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

std::vector<std::string> wine_command(std::string_view file,
                                      std::optional<std::string_view> parameters) {
  std::vector<std::string> words = split_parameters(parameters.value_or(""));
  if (!equals_ascii_ci(file, "msiexec.exe")) {
    std::vector<std::string> argv{"wine", std::string(file)};
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
  }
  // Windows Installer inside Wine takes the package as a Windows path.
  std::vector<std::string> argv{"wine", "msiexec"};
  for (std::size_t i = 0; i < words.size(); ++i) {
    bool package = i > 0 && equals_ascii_ci(words[i - 1], "/i") && words[i].starts_with('/');
    argv.push_back(package ? native_to_windows_path(words[i]) : words[i]);
  }
  return argv;
}

}  // namespace

std::intptr_t shell_execute_and_wait(std::string_view verb, std::string_view file,
                                     std::optional<std::string_view> parameters) {
  std::error_code error;
  if (verb != "runas" || std::filesystem::is_directory(std::string(file), error)) {
    return shell_execute(verb, file, parameters);
  }
  if (!linux_impl::on_path("wine")) return kNoAssociation;
  return launched(linux_impl::spawn_and_wait(wine_command(file, parameters)));
}

std::intptr_t shell_execute(std::string_view verb, std::string_view file,
                            std::optional<std::string_view> parameters) {
  if (verb == "open") return open_with_desktop(file);
  if (verb != "runas") return kNoAssociation;
  // Wine's explorer would open a folder and never exit; the desktop's file manager shows it.
  std::error_code error;
  if (std::filesystem::is_directory(std::string(file), error)) return open_with_desktop(file);
  if (!linux_impl::on_path("wine")) return kNoAssociation;
  return launched(linux_impl::spawn_detached(wine_command(file, parameters)));
}

}  // namespace hub::platform
