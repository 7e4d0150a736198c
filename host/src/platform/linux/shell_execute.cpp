#include <cerrno>

#include "platform/linux/spawn.h"
#include "platform/platform.h"

// Stands in for ShellExecuteW: answers the same codes the Windows shell would.
namespace hub::platform {
namespace {

constexpr std::intptr_t kStarted = 42;
constexpr std::intptr_t kFileNotFound = 2;
constexpr std::intptr_t kNoAssociation = 31;

std::intptr_t launched(int error) {
  if (error == 0) return kStarted;
  return error == ENOENT ? kFileNotFound : kNoAssociation;
}

}  // namespace

std::intptr_t shell_execute(std::string_view verb, std::string_view file,
                            std::optional<std::string_view> parameters) {
  (void)parameters;
  if (verb == "open") {
    if (!linux_impl::on_path("xdg-open")) return kFileNotFound;
    return launched(linux_impl::spawn_detached({"xdg-open", std::string(file)}));
  }
  return kNoAssociation;
}

}  // namespace hub::platform
