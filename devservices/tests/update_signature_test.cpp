/*
 * Puts the update service through good and bad signing modes and runs the minisign program on
 * every package its manifest offers. The helper fetches the manifest, writes key, package and
 * signature into a temporary folder, and counts the runs that exit with 0. The test compares that
 * count with the number offered. The service is shared, so each mode is set before the helper
 * fetches anything and reset once the counts are compared.
 */
#include <gtest/gtest.h>

#include "crypto.h"
#include "devservices_process.h"
#include "files.h"

namespace devservices::testing {
namespace {

// Verifies every offered package with Debian's minisign; answers how many verified.
int packages_minisign_accepts(const DevServices& services, const std::vector<std::string>& flags,
                              std::size_t* offered) {
  auto https = services.https();
  auto latest = https->Get("/hub/latest.json");
  EXPECT_TRUE(latest && latest->status == 200);
  // EXPECT does not stop the function, so this return guards the dereference below; the caller's
  // offered count then stays 0.
  if (!latest) return 0;
  const Json manifest = Json::parse(latest->body);
  const std::string host = "https://127.0.0.1:" + std::to_string(services.https_port());
  const auto dir = make_temp_dir("devservices-update");
  // The key as the Hub gets it: its pubkey setting is Base64 of the whole key file.
  const auto key_file = dir / "update.pub";
  EXPECT_TRUE(write_file(
      key_file, base64_decode(services.summary()["updatePubkey"].get<std::string>()).value()));
  int verified = 0;
  *offered = manifest["platforms"].size();
  for (const auto& [platform, entry] : manifest["platforms"].items()) {
    const std::string url = entry["url"];
    auto package = https->Get(url.substr(host.size()).c_str());
    EXPECT_TRUE(package && package->status == 200) << url;
    if (!package) continue;
    const auto file = dir / platform;
    EXPECT_TRUE(write_file(file, package->body));
    EXPECT_TRUE(write_file(dir / (platform + ".minisig"),
                           base64_decode(entry["signature"].get<std::string>()).value()));
    std::vector<std::string> command{"minisign", "-V"};
    command.insert(command.end(), flags.begin(), flags.end());
    command.insert(command.end(), {"-p", key_file.string(), "-m", file.string(), "-x",
                                   (dir / (platform + ".minisig")).string()});
    if (run_command(command).exit_code == 0) ++verified;
  }
  std::filesystem::remove_all(dir);
  return verified;
}

TEST(HubUpdate, PackageSignaturesVerifyWithMinisign) {
  const auto& services = DevServices::shared();
  if (!program_on_path("minisign"))
    GTEST_SKIP() << "minisign is not installed (apt-get install minisign)";
  struct Case {
    Json update_switch;
    std::vector<std::string> flags;
    bool verifies;
  };
  const Case cases[] = {
      {{{"signatureForm", "prehashed"}}, {"-H"}, true},  // -H insists on the pre-hashed form
      {{{"signatureForm", "legacy"}}, {}, true},
      {{{"mode", "bad-signature"}}, {}, false},
      {{{"mode", "foreign-key"}}, {}, false},
  };
  for (const auto& c : cases) {
    services.admin("/__admin/update", c.update_switch);
    std::size_t offered = 0;
    const int verified = packages_minisign_accepts(services, c.flags, &offered);
    // Without this, a manifest offering no packages would give 0 verified and pass the two cases
    // that expect refusal.
    EXPECT_EQ(offered, 2U) << c.update_switch.dump();
    EXPECT_EQ(verified, c.verifies ? 2 : 0) << c.update_switch.dump();
    // EXPECT carries on after a mismatch, so the reset still runs and the next case starts from
    // it.
    services.admin("/__admin/reset", Json::object());
  }
}

}  // namespace
}  // namespace devservices::testing
