#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "diagnose/report_json.h"
#include "hubctl_run.h"
#include "net/system_connection_check.h"
#include "scoped_env.h"
#include "test_authority.h"
#include "test_proxy.h"

namespace hub::testing {
namespace {

using diagnose::CheckReport;
using diagnose::CheckTarget;

// Servers on loopback: a trusted authority's certificates good, expired, early and for another
// name; an inspecting gateway's authority the Hub does not trust; a captive portal.
class ConnectionCheckTest : public ::testing::Test {
 protected:
  // Only trusted_ is added to the accepted authorities; gateway_ is left out on purpose. Proxy
  // settings of the machine are removed, as they would change the first step and could send
  // loopback addresses elsewhere. The ScopedEnv objects are members so that the settings last for
  // the whole test.
  void SetUp() override {
    env_ = std::make_unique<ScopedEnv>("HALVANE_HUB_EXTRA_CA_CERTS", trusted_.ca_path().string());
    for (auto* variable : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
      cleared_.push_back(std::make_unique<ScopedEnv>(variable, std::nullopt));
    }
    checker_ = *make_system_connection_checker();
  }

  // The caller owns the server through the reference and must keep it as long as the url is used.
  // Every path gets the same JSON.
  static std::string serve(std::unique_ptr<HttpsServer>& server, const TestCertificates& files) {
    server = std::make_unique<HttpsServer>(files);
    server->routes().Get("/.*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"version\":\"0.1.9\"}", "application/json");
    });
    server->start();
    return server->url("/hub/latest.json");
  }

  CheckReport check(const std::string& url) const {
    return checker_->check({.party = "address", .url = url}, {});
  }

  // Both authorities keep their files below this folder, so it must be declared before them.
  TempDir dir_;
  TestAuthority trusted_{dir_.path / "trusted", "Halvane Test Root"};
  TestAuthority gateway_{dir_.path / "gateway", "Example Web Gateway CA"};
  std::unique_ptr<ScopedEnv> env_;
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
  std::shared_ptr<const diagnose::ConnectionChecker> checker_;
};

// Step and cause are spelled as in the JSON report, since they are compared with its text.
struct Expected {
  std::string step;
  std::string cause;
  std::string advice;  // a part of the sentence
};

// The sentence with this computer's clock taken out: the two runs read it a moment apart.
std::string without_clock(std::string advice) {
  // Turns "clock says 2026-05-22T10:00:00Z" into "clock says …". Other dates in the sentence, such
  // as the day a certificate expired, stay and must match in both runs.
  static const std::regex clock(R"((clock says |clock \()[0-9T:-]+Z)");
  return std::regex_replace(advice, clock, "$1…");
}

// Gives the first failed step, or null. Comparing it with the last step shows that nothing ran
// after the failure.
Json failed_step(const Json& entry) {
  for (const auto& step : entry["steps"]) {
    if (step["outcome"] == "failed") return step;
  }
  return nullptr;
}

// The same case in-process and through hubctl diagnose --json: same step, cause and advice.
void expect_failure(const CheckReport& report, const Expected& expected) {
  auto entry = diagnose::encode(report);
  SCOPED_TRACE(entry.dump(2));
  EXPECT_EQ(entry["outcome"], "failed");
  EXPECT_EQ(entry["failedStep"], expected.step);
  EXPECT_EQ(entry["steps"].back(), failed_step(entry)) << "the check goes on after a failure";
  EXPECT_EQ(failed_step(entry)["cause"], expected.cause);
  EXPECT_NE(report.advice.find(expected.advice), std::string::npos);

  auto run = run_hubctl_words({"diagnose", "--json", report.url});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  // Parsing without exceptions gives a discarded value for bad output, so the test can print what
  // hubctl wrote.
  auto document = Json::parse(run.out, nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << run.out << run.err;
  ASSERT_EQ(document["entries"].size(), 1u);
  const auto& shown = document["entries"][0];
  EXPECT_EQ(shown["failedStep"], expected.step);
  EXPECT_EQ(failed_step(shown)["cause"], expected.cause);
  EXPECT_EQ(without_clock(shown["advice"].get<std::string>()), without_clock(report.advice));
}

TEST_F(ConnectionCheckTest, EachTlsFaultIsNamedWithTheCertificateItRefused) {
  std::unique_ptr<HttpsServer> good, expired, early, elsewhere;
  // The last two arguments bound the validity relative to now: -10 to -1 is already over, 1 to 10
  // has not begun, 0 to 2 holds. Each faulty certificate has a single fault, so the cause is
  // unambiguous.
  auto good_url = serve(good, trusted_.issue("good", "IP:127.0.0.1", 0, 2));
  auto expired_url = serve(expired, trusted_.issue("expired", "IP:127.0.0.1", -10, -1));
  auto early_url = serve(early, trusted_.issue("early", "IP:127.0.0.1", 1, 10));
  auto elsewhere_url = serve(elsewhere, trusted_.issue("elsewhere", "DNS:elsewhere.example", 0, 2));

  auto passed = check(good_url);
  EXPECT_EQ(passed.outcome, diagnose::Outcome::Passed) << diagnose::encode(passed).dump(2);
  // The steps keep fixed places: 0 proxy, 1 name, 2 connect, 3 TLS, 4 the service's answer. The
  // tests below index them by these numbers.
  ASSERT_EQ(passed.steps.size(), 5u);
  EXPECT_EQ(passed.steps[3].cause, diagnose::Cause::Trusted);
  EXPECT_EQ(passed.steps[4].cause, diagnose::Cause::ServiceAnswers);

  expect_failure(check(expired_url), {"tls", "expired", "expired on"});
  expect_failure(check(early_url), {"tls", "not-yet-valid", "is valid only from"});
  expect_failure(check(elsewhere_url), {"tls", "name-mismatch", "CN=server elsewhere"});
  auto refused = check(expired_url);
  ASSERT_TRUE(refused.steps.back().certificate);
  EXPECT_EQ(refused.steps.back().certificate->issuer_name, "Halvane Test Root");
  // Refused certificates are read, never accepted: no request reached the servers.
  EXPECT_EQ(expired->requests + early->requests + elsewhere->requests, 0);
}

TEST_F(ConnectionCheckTest, AGatewayThatReSignsIsNamedByItsAuthority) {
  // The certificate fits the address and the time, so its issuer is the one thing to object to.
  TestProxy proxy(ProxyMode::Intercept, gateway_.issue("gateway", "IP:127.0.0.1", 0, 2));
  ScopedEnv through("https_proxy", proxy.url());
  auto report = check("https://127.0.0.1:9/releases/manifest");
  expect_failure(report, {"tls", "untrusted",
                          "This network re-signs secure connections with \"Example Web Gateway "
                          "CA\", which this computer does not trust."});
  EXPECT_EQ(report.steps[0].cause, diagnose::Cause::ProxyFromEnvironment);
  EXPECT_EQ(report.steps[0].proxy, proxy.url());
}

TEST_F(ConnectionCheckTest, ConnectionFaultsStopAtTheirStep) {
  int closed_port = 0;
  // Holding the port keeps other programs from taking it, so the connection is refused reliably
  // until the socket is closed.
  int bound = loopback_socket(&closed_port);  // bound, never listening: refused
  {
    TestProxy proxy(ProxyMode::AskForPassword);
    ScopedEnv through("https_proxy", "http://user:secret@" + proxy.url().substr(7));
    auto report = check("https://127.0.0.1:9/");
    expect_failure(report, {"connect", "proxy-auth-required", "asks for a password"});
    EXPECT_EQ(diagnose::encode(report).dump().find("secret"), std::string::npos);
  }
  expect_failure(check("http://127.0.0.1:" + std::to_string(closed_port) + "/"),
                 {"connect", "refused", "refused the connection"});
  ::close(bound);

  // The .invalid ending is reserved and has no real hosts, so the check ends at the name step, the
  // second of two.
  auto unknown = check("https://hub-check.invalid/");
  ASSERT_EQ(unknown.steps.size(), 2u);
  // Which of the two depends on whether this machine has a name server to say "no".
  auto cause = unknown.steps[1].cause;
  EXPECT_TRUE(cause == diagnose::Cause::NameNotFound || cause == diagnose::Cause::NoDnsAnswer)
      << diagnose::encode(unknown).dump(2);
}

TEST_F(ConnectionCheckTest, APortThatTakesNothingTimesOutAndACancelEndsTheWait) {
  FullListener silent;
  auto url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  diagnose::CheckLimits short_limits{.per_step = std::chrono::milliseconds(600)};
  auto report = checker_->check({.url = url}, {.limits = short_limits});
  ASSERT_EQ(report.steps.size(), 3u) << diagnose::encode(report).dump(2);
  EXPECT_EQ(report.steps[2].cause, diagnose::Cause::TimedOut);
  // Leaves 50 ms below the limit of 600 ms for timer inaccuracy, while still proving that the step
  // really waited.
  EXPECT_GE(report.steps[2].elapsed, std::chrono::milliseconds(550));
  EXPECT_NE(report.advice.find("firewall"), std::string::npos);

  // Cancelled once the name is known: the connect step ends as cancelled, long before 5 s.
  CancelFlag cancel;
  // The callback cancels as soon as the name step is reported, so the report holds the proxy step,
  // the name step and the cancelled connect step.
  auto cancelled = checker_->check(
      {.url = url}, {.cancel = &cancel, .on_step = [&](const diagnose::StepResult& step) {
                       if (step.step == diagnose::Step::Name) cancel.cancel();
                     }});
  ASSERT_EQ(cancelled.steps.size(), 3u);
  EXPECT_EQ(cancelled.steps[2].cause, diagnose::Cause::Cancelled);
  EXPECT_LT(cancelled.steps[2].elapsed, std::chrono::milliseconds(2000));
}

TEST_F(ConnectionCheckTest, ACaptivePortalsPageIsNotTheService) {
  httplib::Server portal;
  portal.Get("/.*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!DOCTYPE html><html><head><title>Guest Wi-Fi Sign-In</title></head></html>",
                    "text/html; charset=utf-8");
  });
  int port = portal.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { portal.listen_after_bind(); });
  while (!portal.is_running()) std::this_thread::yield();
  // The page comes with status 200, so the status alone would look fine. Expecting a JSON service
  // is what makes the HTML count as something else.
  auto report =
      checker_->check({.party = "account-service",
                       .url = "http://127.0.0.1:" + std::to_string(port) + "/releases/manifest",
                       .expect = diagnose::Expect::JsonService},
                      {});
  // Stopped and joined before the first ASSERT: a failing one returns at once, and destroying a
  // thread that is still joinable ends the whole program.
  portal.stop();
  serving.join();
  ASSERT_EQ(report.steps.size(), 5u);
  // Plain http has no TLS, but the step is listed as skipped, so the service's answer stays at
  // place 4.
  EXPECT_EQ(report.steps[3].outcome, diagnose::Outcome::Skipped);
  EXPECT_EQ(report.steps[4].cause, diagnose::Cause::SomethingElseAnswers);
  EXPECT_EQ(report.steps[4].status, 200);
  EXPECT_NE(report.steps[4].detail.find("Guest Wi-Fi Sign-In"), std::string::npos);
  EXPECT_NE(report.advice.find("sign in to the network"), std::string::npos);
}

// The stand-in services on ports of their own, checked as the Hub's parties through hubctl.
TEST(ConnectionCheckStandIn, TheStandInServicesPass) {
  TempDir state;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  // The child's output goes into the pipe, and _exit ends it without running the test program's
  // exit handlers if the services cannot be started.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execl(DEVSERVICES_PATH, DEVSERVICES_PATH, "--state-dir", state.path.c_str(), "--api-port",
            "0", "--https-port", "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string said;
  char buffer[256];
  // The word may arrive split over two reads, so the search covers all text so far. If the child
  // ends early, read returns 0 and the loop stops instead of waiting forever.
  while (said.find("ready\n") == std::string::npos) {
    ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  // Port 0 lets the system pick free ports, so the real addresses are taken from this summary.
  auto summary = Json::parse(read_file(state.path / "devservices.json"), nullptr, false);
  ASSERT_FALSE(summary.is_discarded()) << said;
  ScopedEnv trust("HALVANE_HUB_EXTRA_CA_CERTS", summary["caCertificate"].get<std::string>());
  ScopedEnv direct("https_proxy", std::nullopt);
  std::string api = summary["apiUrl"].get<std::string>() + "/releases/manifest";
  // The made-up token lets the last check prove that queries stay out of the report.
  std::string update = summary["updateEndpoint"].get<std::string>() + "?token=secret";
  auto run = run_hubctl_words({"diagnose", "--json", api, update});
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  auto document = Json::parse(run.out, nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << run.out;
  ASSERT_EQ(document["entries"].size(), 2u);
  for (const auto& entry : document["entries"]) {
    EXPECT_EQ(entry["outcome"], "passed") << entry.dump(2);
    EXPECT_EQ(entry["steps"].size(), 5u);
  }
  // Entries follow the order of the arguments, so entry 1 is the update address, the one reached
  // over TLS.
  EXPECT_EQ(document["entries"][1]["steps"][3]["cause"], "trusted");
  EXPECT_EQ(run.out.find("secret"), std::string::npos) << "a query reached the report";
}

}  // namespace
}  // namespace hub::testing
