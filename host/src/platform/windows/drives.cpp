#include "platform/platform.h"
#include "platform/windows/text.h"

// On Windows a Windows path is already where the file system keeps it.
namespace hub::platform {

std::optional<std::filesystem::path> windows_path_to_native(std::string_view windows_path) {
  return std::filesystem::path(windows_impl::widen(windows_path));
}

std::string native_to_windows_path(const std::filesystem::path& path) {
  return windows_impl::narrow(path.native());
}

std::optional<std::filesystem::path> wine_prefix() {
  return std::nullopt;
}

}  // namespace hub::platform
