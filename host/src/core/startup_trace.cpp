/*
 * Writes timing marks to standard error while tracing is on.
 */
#include "core/startup_trace.h"

#include <chrono>
#include <cstdio>

#include "core/test_switches.h"

namespace hub::startup_trace {

bool enabled() {
  // Asked once per process, so later changes to the environment have no effect.
  static const bool on = test_switches::startup_trace().has_value();
  return on;
}

void mark(std::string_view name) {
  if (!enabled()) return;
  auto now = std::chrono::duration<double, std::milli>(
      std::chrono::system_clock::now().time_since_epoch());
  // The explicit length matters because a string_view need not end in a null.
  std::fprintf(stderr, "startup-trace host %.*s %.1f\n", static_cast<int>(name.size()),
               name.data(), now.count());
  std::fflush(stderr);
}

}  // namespace hub::startup_trace
