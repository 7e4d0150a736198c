/*
 * Drives the account API of the shared devservices instance over real HTTP: sign-in, token expiry,
 * the download limit and the lifetime of download addresses. The helpers log in, ask for products
 * and start downloads, and the tests combine them. Each test signs in to get its own token, while
 * admin calls change state inside the shared instance. Expiry is tested by real sleeps slightly
 * longer than the configured lifetimes.
 */
#include <gtest/gtest.h>

#include <thread>

#include "crypto.h"
#include "devservices_process.h"

namespace devservices::testing {
namespace {

using namespace std::chrono_literals;

// Answers an empty token when the login fails. The failure is recorded with EXPECT because gtest's
// ASSERT macros need a function that returns void, so the calling test runs on.
std::string login(const DevServices& services, const std::string& email,
                  const std::string& password) {
  auto answer = services.api()->Post(
      "/auth/login", Json{{"email", email}, {"password", password}}.dump(), "application/json");
  EXPECT_TRUE(answer && answer->status == 200) << email;
  return answer && answer->status == 200
             ? Json::parse(answer->body)["accessToken"].get<std::string>()
             : "";
}

int products_status(const DevServices& services, const std::string& token) {
  auto answer = services.api()->Get("/me/products", {{"Authorization", "Bearer " + token}});
  // -1 means that no HTTP answer came at all, which no expected status can match.
  return answer ? answer->status : -1;
}

// Hands back the raw result, so that callers can tell a failed connection from a refusing status.
httplib::Result start_download(const DevServices& services, const std::string& token,
                               const std::string& product, const std::string& version) {
  return services.api()->Post("/downloads/start", {{"Authorization", "Bearer " + token}},
                              Json{{"productId", product},
                                   {"platform", "windows-x64"},
                                   {"channel", "stable"},
                                   {"version", version}}
                                  .dump(),
                              "application/json");
}

// The path and query of an address on this run's HTTPS listener.
std::string local_target(const DevServices& services, const std::string& url) {
  // The port differs from run to run, so the prefix comes from the running instance; the client
  // wants the path and query alone.
  const std::string host = "https://127.0.0.1:" + std::to_string(services.https_port());
  EXPECT_TRUE(url.starts_with(host)) << url;
  return url.substr(host.size());
}

TEST(AccountApi, TokensStopWorkingWhenTheyExpire) {
  const auto& services = DevServices::shared();
  // The fixture gives this account three-second tokens.
  const std::string short_lived = login(services, "expiring@halvane.test", "halvane-expiring");
  const std::string demo = login(services, "demo@halvane.test", "halvane-demo");
  // Both tokens must work first, otherwise the 401 answers below would not show that expiry caused
  // them.
  EXPECT_EQ(products_status(services, short_lived), 200);
  EXPECT_EQ(products_status(services, demo), 200);

  services.admin("/__admin/accounts/expire-sessions", {{"email", "demo@halvane.test"}});
  EXPECT_EQ(products_status(services, demo), 401);

  // Both logins are already done, so at least 3.1 seconds have passed since the three-second token
  // was issued.
  std::this_thread::sleep_for(3100ms);
  EXPECT_EQ(products_status(services, short_lived), 401);
  EXPECT_EQ(products_status(services, "never-issued"), 401);
}

TEST(AccountApi, TheDownloadLimitTripsWith429) {
  const auto& services = DevServices::shared();
  // The fixture gives this account two download starts.
  const std::string token = login(services, "limited@halvane.test", "halvane-limited");
  // Starts one and two answer 200, the third 429, and after the reset the same token gets 200
  // again.
  for (int i = 0; i < 2; ++i) {
    auto answer = start_download(services, token, "quillo", "1.0.1");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
  }
  auto refused = start_download(services, token, "quillo", "1.0.1");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_NE(Json::parse(refused->body)["error"].get<std::string>().find("download limit"),
            std::string::npos);

  services.admin("/__admin/accounts/reset-downloads", Json::object());
  auto again = start_download(services, token, "quillo", "1.0.1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST(AccountApi, DownloadAddressesServeUntilTheyExpireAndOnlyWithTheirToken) {
  const auto& services = DevServices::shared();
  const std::string token = login(services, "demo@halvane.test", "halvane-demo");
  auto answer = start_download(services, token, "varnel", "1.0.13");
  ASSERT_TRUE(answer && answer->status == 200);
  const std::string target =
      local_target(services, Json::parse(answer->body)["downloadUrl"].get<std::string>());
  // The same installer at its plain address, which needs no token and serves as the reference.
  const std::string plain = "/downloads/varnel/Varnel_v1.0.13_setup.exe";

  auto https = services.https();
  auto fetched = https->Get(target.c_str());
  ASSERT_TRUE(fetched) << httplib::to_string(fetched.error());
  EXPECT_EQ(fetched->status, 200);
  auto served = https->Get(plain.c_str());
  ASSERT_TRUE(served);
  // Comparing digests keeps a failure message to two short hex strings instead of two binaries.
  EXPECT_EQ(sha256_hex(fetched->body), sha256_hex(served->body));

  // The cut assumes that token is the last query parameter. For "/f?a=1&token=xy" the three
  // refused forms are "/f?a=1", the same with 64 zeros as its token, and "/f". Were "&token="
  // missing, the whole address would be kept, and the 403 check would catch it.
  const std::string without_token = target.substr(0, target.find("&token="));
  const std::string wrong_token = without_token + "&token=" + std::string(64, '0');
  const std::string signed_path = target.substr(0, target.find('?'));
  for (const std::string& refused : {without_token, wrong_token, signed_path}) {
    auto denied = https->Get(refused.c_str());
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->status, 403) << refused;
  }

  // The shared instance hands out two-second addresses.
  std::this_thread::sleep_for(2100ms);
  // The very address that answered 200 above is refused now, so its age alone makes the
  // difference.
  auto expired = https->Get(target.c_str());
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 403);
}

}  // namespace
}  // namespace devservices::testing
