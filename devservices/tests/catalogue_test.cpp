/*
 * Checks how a release's optional installerSeconds value travels from the catalogue file into the
 * generated installer script. Each case writes a small catalogue to a temporary folder and loads
 * it with the real loader; accepted values are then judged by the script text and refused ones by
 * the error message.
 */
#include "catalogue.h"

#include <gtest/gtest.h>

#include "devservices_process.h"
#include "files.h"
#include "installers.h"

namespace devservices::testing {
namespace {

// The extra text goes in right after the version value, so it must be empty or begin with a comma:
// the second case yields "version": "1.0.13", "installerSeconds": 3.
Result<Catalogue> catalogue_with(const std::string& release_extra) {
  const auto dir = make_temp_dir("devservices-catalogue");
  const auto file = dir / "catalogue.json";
  const std::string text = R"({"products": [{"id": "varnel", "name": "Varnel"}],
    "releases": [{"productId": "varnel", "version": "1.0.13")" +
                           release_extra + "}]}";
  if (auto written = write_file(file, text); !written) return std::unexpected(written.error());
  auto loaded = load_catalogue(file);
  std::filesystem::remove_all(dir);
  return loaded;
}

TEST(Catalogue, AnInstallerWaitsOnlyWhenItsReleaseAsks) {
  auto plain = catalogue_with("");
  auto waiting = catalogue_with(R"(, "installerSeconds": 3)");
  ASSERT_TRUE(plain && waiting);
  const std::string plain_script = product_script(plain->releases.at(0));
  const std::string waiting_script = product_script(waiting->releases.at(0));
  EXPECT_EQ(plain_script.find("Sleep"), std::string::npos);
  // The wait comes before the bundle is written: a scan during it finds the old version.
  const auto sleep = waiting_script.find("  Sleep 3000\n");
  ASSERT_NE(sleep, std::string::npos);
  EXPECT_LT(sleep, waiting_script.find("SetOutPath"));
  // Cutting out the one wait line must give back the plain script, which shows that the setting
  // changes nothing else.
  std::string without_wait = waiting_script;
  without_wait.erase(sleep, std::string("  Sleep 3000\n").size());
  EXPECT_EQ(without_wait, plain_script);
}

TEST(Catalogue, RefusesAnInstallerWaitOutsideItsRange) {
  // The first two are whole numbers out of range; the others are a fraction, a string and null,
  // which must be refused rather than converted or taken as absent.
  for (const char* value : {"-1", "601", "1.5", "\"3\"", "null"}) {
    auto loaded = catalogue_with(std::string(R"(, "installerSeconds": )") + value);
    ASSERT_FALSE(loaded) << value;
    EXPECT_NE(loaded.error().message.find("installerSeconds"), std::string::npos) << value;
  }
}

}  // namespace
}  // namespace devservices::testing
