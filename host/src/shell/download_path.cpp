#include "shell/download_path.h"

#include "core/strings.h"

namespace hub {

std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           const std::string& suggested) {
  // Either separator: the suggestion may come from a Windows or a POSIX web view.
  auto slash = suggested.find_last_of("/\\");
  std::string name = slash == std::string::npos ? suggested : suggested.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") name = "download";
  std::filesystem::path base(name);
  std::string stem = base.stem().string();
  std::string extension = base.extension().string();
  std::filesystem::path candidate = folder / name;
  std::error_code error;
  for (int n = 1; std::filesystem::exists(candidate, error); ++n) {
    candidate = folder / concat(stem, " (", n, ")", extension);
  }
  return candidate;
}

}  // namespace hub
