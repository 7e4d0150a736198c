/*
 * Plays both sides of the browser sign-in: the program that starts a flow and polls it, and the
 * person who decides on the HTTPS page. start_flow yields the flow's id, poll token and page
 * address, and poll sends the first two back to learn the state. The tests follow a flow through
 * pending, approved, refused, unknown and expired. They use the shared instance, so a changed
 * switch has to be put back.
 */
#include <gtest/gtest.h>

#include <thread>

#include "devservices_process.h"

namespace devservices::testing {
namespace {

using namespace std::chrono_literals;

Json start_flow(const DevServices& services, const std::string& email) {
  auto answer = services.api()->Post("/auth/shopify/start", Json{{"email", email}}.dump(),
                                     "application/json");
  EXPECT_TRUE(answer && answer->status == 200);
  return answer ? Json::parse(answer->body) : Json::object();
}

// Gives -1 and a null document when no answer came. Parsing runs with exceptions off, so a body
// that is not JSON becomes a discarded value and the status can still be checked.
std::pair<int, Json> poll(const DevServices& services, const Json& flow) {
  auto answer = services.api()->Post(
      "/auth/shopify/status",
      Json{{"flowId", flow.value("flowId", "")}, {"pollToken", flow.value("pollToken", "")}}.dump(),
      "application/json");
  if (!answer) return {-1, Json()};
  return {answer->status, Json::parse(answer->body, nullptr, false)};
}

TEST(BrowserSignIn, ApprovalOnTheHttpsPageAuthenticatesTheFlowOnce) {
  const auto& services = DevServices::shared();
  // The spaces around the address are deliberate input: the session checked below must carry it
  // trimmed.
  const Json flow = start_flow(services, "  demo@halvane.test ");
  EXPECT_EQ(poll(services, flow), std::make_pair(200, Json{{"status", "pending"}}));

  const std::string host = "https://127.0.0.1:" + std::to_string(services.https_port());
  const std::string authorize = flow["authorizeUrl"];
  // Fatal, because the substr below cuts off exactly this prefix.
  ASSERT_TRUE(authorize.starts_with(host + "/")) << authorize;
  auto https = services.https();
  auto page = https->Get(authorize.substr(host.size()).c_str());
  ASSERT_TRUE(page) << httplib::to_string(page.error());
  EXPECT_NE(page->body.find(">Approve</button>"), std::string::npos);

  // What the page's Approve button sends.
  auto approved = https->Post("/auth/approve",
                              httplib::Params{{"flow", flow["flowId"]}, {"decision", "approve"}});
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->status, 200);

  const auto [status, body] = poll(services, flow);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["status"], "authenticated");
  EXPECT_EQ(body["session"]["email"], "demo@halvane.test");
  auto products = services.api()->Get(
      "/me/products",
      {{"Authorization", "Bearer " + body["session"]["accessToken"].get<std::string>()}});
  ASSERT_TRUE(products);
  EXPECT_EQ(products->status, 200);
  // The poll that delivered the session used the flow up, so a second one gets the same 404 as an
  // unknown flow.
  EXPECT_EQ(poll(services, flow).first, 404);
}

TEST(BrowserSignIn, RefusedUnknownAndExpiredFlowsAnswerTheirStatuses) {
  const auto& services = DevServices::shared();
  const Json refused = start_flow(services, "demo@halvane.test");
  services.admin("/__admin/signin/decide", {{"decision", "deny"}});
  const auto [refused_status, refused_body] = poll(services, refused);
  EXPECT_EQ(refused_status, 400);
  EXPECT_FALSE(refused_body.value("error", "").empty());

  EXPECT_EQ(poll(services, Json{{"flowId", "nope"}, {"pollToken", "nope"}}).first, 404);

  // The lifetime has to be set before the flow starts.
  services.admin("/__admin/signin", {{"ttlSeconds", 1}});
  const Json expiring = start_flow(services, "demo@halvane.test");
  // Restores the switches at once for later tests. The flow must survive this with its one-second
  // life: 1.1 seconds later it answers 410, not 404.
  services.admin("/__admin/reset", Json::object());
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(poll(services, expiring).first, 410);
}

}  // namespace
}  // namespace devservices::testing
