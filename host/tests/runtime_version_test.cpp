/*
 * Checks that a runtime's version text is judged new enough, too old or unknown by its four
 * numbers, the earlier ones deciding first.
 */
#include "shell/runtime_version.h"

#include <gtest/gtest.h>

namespace hub {
namespace {

TEST(RuntimeVersion, ComparesEachNumberAgainstTheOldestTheWindowNeeds) {
  struct Case {
    const char* found;
    RuntimeAge expected;
  };
  const Case cases[] = {
      {"92.0.902.49", RuntimeAge::NewEnough},
      {"130.0.2849.56", RuntimeAge::NewEnough},
      {"92.0.902.50", RuntimeAge::NewEnough},
      {"92.0.1000.0", RuntimeAge::NewEnough},  // numbers, not text: 1000 > 902
      {"92.0.902.48", RuntimeAge::TooOld},
      {"88.0.705.50", RuntimeAge::TooOld},
      {"9.0.902.49", RuntimeAge::TooOld},
      {"120.0.2210.7 canary", RuntimeAge::NewEnough},
      {"90.0.818.66 beta", RuntimeAge::TooOld},
      {"", RuntimeAge::Unknown},
      {"92.0.902", RuntimeAge::Unknown},
      {"92.0.902.49.1", RuntimeAge::Unknown},
      {"92.x.902.49", RuntimeAge::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime_age(c.found), c.expected) << c.found;
  }
}

}  // namespace
}  // namespace hub
