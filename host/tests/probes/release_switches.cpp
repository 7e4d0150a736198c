// The release flavour of the test switches, checked on its own: with every switch set in the
// environment it must answer nothing, and no name may be in the executable at all.
#define HUB_TEST_SWITCHES 0
#include "core/test_switches.cpp"  // NOLINT(bugprone-suspicious-include): the flavour under test

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Spelled backwards so that this file does not put the names into the executable itself.
std::string unreversed(std::string text) {
  std::reverse(text.begin(), text.end());
  return text;
}

}  // namespace

int main() {
  const std::string names[] = {unreversed("NOITAMOTUA_BUH_ENAVLAH"),
                               unreversed("SDNOCES_LLATS_BUH_ENAVLAH"),
                               unreversed("TNIOPDNE_ETADPU_BUH_ENAVLAH"),
                               unreversed("ECART_PUTRATS_BUH_ENAVLAH"),
                               unreversed("REDLOF_ESOOHC_TSET_BUH_ENAVLAH"),
                               unreversed("SLOOT_RESWORB_BUH_ENAVLAH")};
  for (const auto& name : names) ::setenv(name.c_str(), "1", 1);
  ::setenv(unreversed("SLOOT_RESWORB_BUH_ENAVLAH").c_str(), "off", 1);
  int failures = 0;
  if (hub::test_switches::automation()) {
    std::puts("automation answered in a release build");
    ++failures;
  }
  if (hub::test_switches::stall_seconds()) {
    std::puts("the stall time answered in a release build");
    ++failures;
  }
  if (hub::test_switches::startup_trace()) {
    std::puts("the start-up trace answered in a release build");
    ++failures;
  }
  if (hub::test_switches::update_endpoint()) {
    std::puts("the update endpoint answered in a release build");
    ++failures;
  }
  if (hub::test_switches::browser_tools_off()) {
    std::puts("browser tools were turned off by a switch in a release build");
    ++failures;
  }
  if (hub::test_switches::choose_folder()) {
    std::puts("the chosen folder answered in a release build");
    ++failures;
  }
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string image{std::istreambuf_iterator<char>(self), std::istreambuf_iterator<char>()};
  for (const auto& name : names) {
    if (image.find(name) != std::string::npos) {
      std::printf("%s is in the release executable\n", name.c_str());
      ++failures;
    }
  }
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
