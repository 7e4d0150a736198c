#include <gtest/gtest.h>

#include "devservices_process.h"
#include "files.h"

namespace devservices::testing {
namespace {

// Builds of the page and the Hub take their keys from the state folder, so a restart must
// keep them; and the run command stops the services with SIGTERM.
TEST(Lifecycle, StopsCleanlyOnSigtermAndKeepsItsKeysAcrossRestarts) {
  const auto dir = make_temp_dir("devservices-lifecycle");
  const char* kept[] = {"ca.pem", "manifest-public.pem", "update.pub"};
  std::map<std::string, std::string> first_run;
  {
    auto services = DevServices::start(dir);
    ASSERT_TRUE(services);
    for (const char* name : kept) first_run[name] = read_file(dir / name).value_or("missing");
    EXPECT_EQ(services->stop(), 0);
  }
  auto again = DevServices::start(dir);
  ASSERT_TRUE(again);
  for (const char* name : kept)
    EXPECT_EQ(read_file(dir / name).value_or(""), first_run[name]) << name;
  auto answer = again->https()->Get("/hub/latest.json");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(again->stop(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace devservices::testing
