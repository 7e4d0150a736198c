#include "shell/download_path.h"

#include "core/strings.h"

namespace hub {
namespace {

// The name is UTF-8 on every system; a plain text would be read in Windows' ANSI code page.
std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           const std::string& suggested) {
  // Either separator: the suggestion may come from a Windows or a POSIX web view.
  auto slash = suggested.find_last_of("/\\");
  std::string name = slash == std::string::npos ? suggested : suggested.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") name = "download";
  const std::filesystem::path base = utf8_path(name);
  std::filesystem::path candidate = folder / base;
  std::error_code error;
  for (int n = 1; std::filesystem::exists(candidate, error); ++n) {
    std::filesystem::path numbered = base.stem();
    numbered += utf8_path(concat(" (", n, ")"));
    numbered += base.extension();
    candidate = folder / numbered;
  }
  return candidate;
}

}  // namespace hub
