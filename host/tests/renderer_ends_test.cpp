/*
 * Checks when an unexpected renderer end leads to a reload and when to a stop, using made-up times
 * so that nothing waits.
 */
#include <gtest/gtest.h>

#include "shell/renderer_ends.h"

namespace hub {
namespace {

using Action = RendererEnds::Action;
using std::chrono::seconds;

TEST(RendererEnds, ReloadsOnceAndStopsOnASecondEndWithinThirtySeconds) {
  const RendererEnds::Clock::time_point start{};
  struct Case {
    const char* name;
    std::vector<seconds> ends;
    std::vector<Action> expected;
  };
  // Ends at 5 and 34 are 29 s apart and stop; 5 and 35 are exactly 30 s apart and still reload. In
  // the last row 100 is measured from 80, not from 0.
  const Case cases[] = {
      {"a single end", {seconds(5)}, {Action::Reload}},
      {"two ends close together", {seconds(5), seconds(34)}, {Action::Reload, Action::Stop}},
      {"two ends 30 s apart", {seconds(5), seconds(35)}, {Action::Reload, Action::Reload}},
      {"counted from the last end",
       {seconds(0), seconds(40), seconds(80), seconds(100)},
       {Action::Reload, Action::Reload, Action::Reload, Action::Stop}},
  };
  for (const auto& c : cases) {
    RendererEnds ends;
    std::vector<Action> actions;
    for (auto at : c.ends) actions.push_back(ends.on_unexpected_end(start + at));
    EXPECT_EQ(actions, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace hub
