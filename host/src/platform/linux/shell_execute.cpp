#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/linux/spawn.h"
#include "platform/linux/wine_install.h"
#include "platform/linux/wine_prefix.h"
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

// Wine ends with only the low eight bits of a Windows program's exit code (1603 arrives as
// 67), but its cmd keeps the whole code in ERRORLEVEL. So a waited start runs the command
// from a batch file that writes ERRORLEVEL to a file. The command and that file's name come
// in through the environment, which keeps them out of the batch file's code page.
constexpr std::string_view kWaitScript =
    "@echo off\r\n"
    "%HALVANE_HUB_COMMAND%\r\n"
    ">\"%HALVANE_HUB_EXIT_CODE_FILE%\" echo %ERRORLEVEL%\r\n";

// Wine's cmd expands a variable's value once more, where "%%" gives "%".
std::string cmd_variable_value(std::string_view text) {
  std::string value;
  for (char c : text) value += c == '%' ? std::string_view("%%") : std::string_view(&c, 1);
  return value;
}

// The command line cmd runs for Wine's argument list: each word quoted unless plain, the
// program as a Windows path. Nothing when a word holds a double quote, which no Windows
// name can.
std::optional<std::string> cmd_command_line(const std::vector<std::string>& wine_argv) {
  std::string line;
  for (std::size_t i = 1; i < wine_argv.size(); ++i) {
    std::string word = i == 1 && wine_argv[i].starts_with('/')
                           ? native_to_windows_path(wine_argv[i])
                           : wine_argv[i];
    if (word.find('"') != std::string::npos) return std::nullopt;
    bool plain = !word.empty() && word.find_first_not_of(
                                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789/\\:._-") == std::string::npos;
    if (!line.empty()) line += ' ';
    line += plain ? word : '"' + word + '"';
  }
  return cmd_variable_value(line);
}

std::optional<std::uint32_t> read_exit_code(const std::filesystem::path& file) {
  std::ifstream in(file);
  long long value = 0;
  if (!(in >> value)) return std::nullopt;
  // ERRORLEVEL is signed; Windows keeps the same 32 bits as an unsigned number.
  return static_cast<std::uint32_t>(value);
}

EndedProgram run_in_wine_and_wait(const std::string& command) {
  std::string folder_name = (temp_dir() / "halvane-hub-wait-XXXXXX").string();
  if (::mkdtemp(folder_name.data()) == nullptr) return {.code = kNoAssociation};
  std::filesystem::path folder = folder_name;
  auto script = folder / "wait.cmd";
  auto exit_code_file = folder / "exit-code";
  std::ofstream(script, std::ios::binary) << kWaitScript;
  std::vector<std::string> environment = linux_impl::wine_environment();
  environment.push_back("HALVANE_HUB_COMMAND=" + command);
  environment.push_back("HALVANE_HUB_EXIT_CODE_FILE=" +
                        cmd_variable_value(native_to_windows_path(exit_code_file)));
  int error = linux_impl::spawn_and_wait({"wine", "cmd", "/c", native_to_windows_path(script)},
                                         environment);
  EndedProgram ended{.code = launched(error)};
  if (error == 0) ended.exit_code = read_exit_code(exit_code_file);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return ended;
}

}  // namespace

EndedProgram shell_execute_and_wait(std::string_view verb, std::string_view file,
                                    std::optional<std::string_view> parameters) {
  std::error_code error;
  if (verb != "runas" || std::filesystem::is_directory(std::string(file), error)) {
    return {.code = shell_execute(verb, file, parameters)};
  }
  if (!linux_impl::on_path("wine")) return {.code = kNoAssociation};
  auto command = cmd_command_line(wine_command(file, parameters));
  if (!command) return {.code = kFileNotFound};
  return run_in_wine_and_wait(*command);
}

std::intptr_t shell_execute(std::string_view verb, std::string_view file,
                            std::optional<std::string_view> parameters) {
  if (verb == "open") return open_with_desktop(file);
  if (verb != "runas") return kNoAssociation;
  // Wine's explorer would open a folder and never exit; the desktop's file manager shows it.
  std::error_code error;
  if (std::filesystem::is_directory(std::string(file), error)) return open_with_desktop(file);
  if (!linux_impl::on_path("wine")) return kNoAssociation;
  return launched(
      linux_impl::spawn_detached(wine_command(file, parameters), linux_impl::wine_environment()));
}

std::optional<std::string> installer_runtime_missing() {
  return linux_impl::wine_missing();
}

}  // namespace hub::platform
