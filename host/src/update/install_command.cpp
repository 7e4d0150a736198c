/*
 * Builds the program and the single parameter string for either sort of installer. Each builder
 * collects parts in a vector and joins them with blanks, so a part that may hold a blank has to be
 * quoted before the join. The Hub's own arguments go through quote_windows_argument, while the
 * configured installer arguments are appended exactly as written.
 */
#include "update/install_command.h"

namespace hub::update {
namespace {

std::vector<std::string> executable_mode_arguments(InstallMode mode) {
  switch (mode) {
    case InstallMode::BasicUi:
      return {};
    case InstallMode::Quiet:
      return {"/S", "/R"};
    case InstallMode::Passive:
      break;
  }
  // Passive shares this return with a value outside the enum, so the function ends in a result on
  // every path.
  return {"/P", "/R"};
}

std::string msi_mode_argument(InstallMode mode) {
  switch (mode) {
    case InstallMode::BasicUi:
      return "/qb+";
    case InstallMode::Quiet:
      return "/quiet";
    case InstallMode::Passive:
      break;
  }
  return "/passive";
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += ' ';
    out += parts[i];
  }
  return out;
}

// A Windows Installer property value in double quotes, inner quotes doubled.
std::string msi_property_value(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

}  // namespace

std::string quote_windows_argument(std::string_view argument) {
  // An empty argument must not take this shortcut: without its quotes it would vanish in the
  // joined line.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  // Backslashes are held back until the next character shows whether they need doubling. One
  // backslash before a quote is written as 1 * 2 + 1 = 3 backslashes and then the quote.
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only in front of a quote: there each one must be doubled.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes stand before the closing quote, so they are doubled too; otherwise the
  // last one would escape it.
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

InstallCommand executable_install_command(std::string installer, InstallMode mode,
                                          const std::vector<std::string>& hub_arguments,
                                          const std::vector<std::string>& installer_args) {
  auto parameters = executable_mode_arguments(mode);
  parameters.push_back("/UPDATE");
  parameters.push_back("/ARGS");
  for (const auto& argument : hub_arguments) parameters.push_back(quote_windows_argument(argument));
  parameters.insert(parameters.end(), installer_args.begin(), installer_args.end());
  return {std::move(installer), join(parameters)};
}

InstallCommand msi_install_command(std::string_view package, InstallMode mode,
                                   const std::vector<std::string>& hub_arguments,
                                   const std::vector<std::string>& installer_args,
                                   const std::optional<std::string>& system_root) {
  std::string program = "msiexec.exe";
  if (system_root && !system_root->empty()) {
    // Both "C:\Windows" and "C:\Windows\" give "C:\Windows\System32\msiexec.exe". Without a root
    // the bare program name is used.
    bool separated = system_root->back() == '\\' || system_root->back() == '/';
    program = *system_root + (separated ? "" : "\\") + "System32\\msiexec.exe";
  }
  std::vector<std::string> quoted;
  for (const auto& argument : hub_arguments) quoted.push_back(quote_windows_argument(argument));

  std::vector<std::string> parameters = {"/i", "\"" + std::string(package) + "\"",
                                         msi_mode_argument(mode), "/promptrestart"};
  parameters.insert(parameters.end(), installer_args.begin(), installer_args.end());
  parameters.push_back("AUTOLAUNCHAPP=True");
  // Two layers of quoting: the argument `a b` is first quoted as `"a b"`, then the property
  // doubles those quotes and adds its own, giving `LAUNCHAPPARGS="""a b"""`.
  parameters.push_back("LAUNCHAPPARGS=" + msi_property_value(join(quoted)));
  return {std::move(program), join(parameters)};
}

}  // namespace hub::update
