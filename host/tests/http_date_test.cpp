/*
 * Checks parse_http_date against a table of texts, each with the time it must give or nullopt
 * where it must be refused.
 */
#include "core/http_date.h"

#include <gtest/gtest.h>

namespace hub {
namespace {

using namespace std::chrono;

TEST(HttpDate, TheThreeFormsAndNothingElse) {
  const auto nov6 = sys_days(1994y / November / 6) + 8h + 49min + 37s;
  struct Case {
    const char* text;
    std::optional<sys_seconds> expected;
  };
  // The first three rows are one moment in three spellings. The refused rows each break one rule:
  // 2023 has no 29 February, hours end at 23, and a one-digit day needs a leading zero, or a
  // second space in the form that ends with the year.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", nov6},
      {"Sunday, 06-Nov-94 08:49:37 GMT", nov6},
      {"Sun Nov  6 08:49:37 1994", nov6},
      {"Thu, 29 Feb 2024 23:59:59 GMT", sys_days(2024y / February / 29) + 23h + 59min + 59s},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
      {"Thu, 29 Feb 2023 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"Sun, -6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_http_date(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace hub
