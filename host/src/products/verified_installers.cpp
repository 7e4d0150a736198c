#include "products/verified_installers.h"

#include <map>
#include <mutex>

namespace hub {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::filesystem::path::string_type, VerifiedInstallerFile> files;
};

Registry& registry() {
  // Never destroyed: worker threads may still write while the process ends.
  static auto* files = new Registry;
  return *files;
}

// The page hands back the text the write answered; "a/./b" and "a/b" are the same file.
std::filesystem::path::string_type key(const std::filesystem::path& path) {
  return path.lexically_normal().native();
}

}  // namespace

void remember_verified_installer(const std::filesystem::path& path, std::string_view sha256,
                                 std::uint64_t size_bytes) {
  auto& r = registry();
  std::scoped_lock lock(r.mutex);
  r.files[key(path)] = {.sha256 = std::string(sha256), .size_bytes = size_bytes};
}

std::optional<VerifiedInstallerFile> verified_installer(const std::filesystem::path& path) {
  auto& r = registry();
  std::scoped_lock lock(r.mutex);
  auto found = r.files.find(key(path));
  if (found == r.files.end()) return std::nullopt;
  return found->second;
}

}  // namespace hub
