// Whether a token taken from the desktop's shell may start the Hub: Wine gives every process the
// same elevated token, so the facts of real Windows tokens are a table here.
#include "platform/windows/desktop_user_token.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace hub {
namespace {

using platform::windows_impl::check_desktop_user_token;
using platform::windows_impl::TokenFacts;

constexpr std::uint32_t kLow = 0x1000, kMedium = 0x2000, kMediumPlus = 0x2100, kHigh = 0x3000,
                        kSystem = 0x4000;

TEST(DesktopUserToken, OnlyAnOrdinaryProgramOfThisSessionPasses) {
  struct Case {
    const char* name;
    TokenFacts token;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"the user's Explorer", {false, kMedium, 2}, std::nullopt},
      {"a shell at low integrity", {false, kLow, 2}, std::nullopt},
      {"an elevated shell", {true, kHigh, 2}, "the desktop shell runs with administrator rights"},
      // Elevation is checked first; a token that is both names it.
      {"elevated, of another session",
       {true, kHigh, 3},
       "the desktop shell runs with administrator rights"},
      {"unelevated, high integrity",
       {false, kHigh, 2},
       "the desktop shell runs above the integrity of a user's programs"},
      {"medium plus",
       {false, kMediumPlus, 2},
       "the desktop shell runs above the integrity of a user's programs"},
      {"the system's",
       {false, kSystem, 0},
       "the desktop shell runs above the integrity of a user's programs"},
      {"another user's session",
       {false, kMedium, 3},
       "the desktop shell belongs to session 3, not to session 2"},
      {"the services' session",
       {false, kMedium, 0},
       "the desktop shell belongs to session 0, not to session 2"},
  };
  for (const auto& c : cases) {
    auto checked = check_desktop_user_token(c.token, 2);
    if (!c.refusal) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked) << c.name << " passed";
      EXPECT_EQ(checked.error().message(), *c.refusal) << c.name;
    }
  }
}

}  // namespace
}  // namespace hub
