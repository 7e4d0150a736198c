#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include "platform/platform.h"

namespace hub::platform {

void exec_self(std::span<const std::string> argv) {
  // Sockets and pipes of this instance (the web view's among them) must not leak into the
  // next one.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv("/proc/self/exe", args.data());
}

}  // namespace hub::platform
