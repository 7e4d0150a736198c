#include "products/version_order.h"

#include <gtest/gtest.h>

namespace hub {
namespace {

// The window's order (ui/logic/versions.ts), which hubctl must agree with.
TEST(VersionOrder, NumbersCompareByValueAsTheWindowComparesThem) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"1.0.13", "1.0.3", 1},
      {"1.0.3", "1.0.13", -1},
      {"1.0.13", "1.0.13", 0},
      {"1.0", "1.0.0", 0},
      {"2", "1.99.99", 1},
      {"01.2", "1.2", 0},
      {"v1.2 beta", "1.2", 0},
      {"beta 2.1-rc3", "2.1", 0},
      {"1.2.", "1.2", 0},
      {"1..2", "1", 0},
      {"none", "0", 0},
      {"none", "0.0.1", -1},
      {"123456789012345678901234567890", "123456789012345678901234567891", -1},
  };
  for (const auto& c : cases) {
    int got = compare_versions(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
    int back = compare_versions(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace hub
