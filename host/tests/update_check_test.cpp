/*
 * Drives the update check command from invocation to answer, against a local HTTPS server, and
 * compares the offer, the null or the error text that comes back. Most tests choose the fixture's
 * settings or installer kind, register the commands, put a manifest on the server and then invoke
 * the command. That order matters, because registration takes the settings and the installer kind
 * as they are at that moment. Tests that need other endpoints than the fixture's build their own
 * command table and dispatcher, sharing only the fixture's worker pool and window.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "update_harness.h"

namespace hub::testing {
namespace {

// An address where nothing listens: the port was free a moment ago.
std::string refused_url() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind lets the kernel pick a free one; getsockname below is what
  // reveals the number.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // An in-out argument: getsockname reads the buffer's capacity from it and writes back the length
  // it used.
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // The port is held in network byte order. Without ntohs, port 8080 (0x1F90) would print as 36895
  // (0x901F) on a little-endian machine. The scheme is https because registration turns down plain
  // http endpoints.
  return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/hub/latest.json";
}

using UpdateCheck = UpdateHarness;

// The manifest's `notes` come back as `body` and its `pub_date` as `date`, while `rawJson` carries
// the whole document.
TEST_F(UpdateCheck, OfferCarriesTheManifestAndEachCheckGetsItsOwnHandle) {
  register_commands();
  publish("0.2.0", kMsiPackage);
  auto first = invoke(
      "hub_update_check",
      {{"timeout", 7000}, {"headers", Json::array({Json::array({"X-Hub-Channel", "stable"})})}});
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value["currentVersion"], "0.1.9");
  EXPECT_EQ(first.value["version"], "0.2.0");
  EXPECT_EQ(first.value["date"], "2026-12-01T09:30:00Z");
  EXPECT_EQ(first.value["body"], "Faster library refresh.");
  EXPECT_EQ(first.value["rawJson"], Json::parse(manifest_body));
  EXPECT_EQ(first.value["rawJson"].dump(), manifest_body);  // members kept in their order
  // Stops the test when the count is wrong, as the next lines index the first request.
  ASSERT_EQ(manifest_requests.size(), 1u);
  EXPECT_EQ(manifest_requests[0].find("Accept")->second, "application/json");
  EXPECT_EQ(manifest_requests[0].find("X-Hub-Channel")->second, "stable");

  auto second = invoke("hub_update_check", {{"timeout", 7000}});
  ASSERT_TRUE(second.ok) << second.error;
  // The first handle is still open here, so the second offer needs a number of its own. Closing
  // the first must then leave the second in place.
  EXPECT_NE(second.value["rid"], first.value["rid"]);
  EXPECT_EQ(window->handles.size(), 2u);
  EXPECT_TRUE(invoke("close_handle", {{"rid", first.value["rid"]}}).ok);
  EXPECT_EQ(window->handles.size(), 1u);
}

// Each case swaps the server's status and body, and the answer is folded into one string to
// compare. In the nesting cases the outer object counts as a level: 63 lists inside it make 64
// levels and pass, 64 lists make 65 and are refused.
TEST_F(UpdateCheck, WhatTheEndpointAnswers) {
  register_commands();
  // This is the key without an installer suffix, which an MSI copy falls back to, so cases using
  // these entries are decided by status, version or body and not by the platform.
  const Json entries = {
      {"windows-x86_64", {{"url", server.url("/package")}, {"signature", "c2ln"}}}};
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string expected;  // the offered version, "null", or the error text
  };
  // The running version is 0.1.9 and only a higher one is offered. 0.1.9-rc.1 sorts below its own
  // release and gives null; v0.1.10 loses its v and is offered, as 10 and 9 are compared as
  // numbers. A missing platform entry is an error even when the version is no newer.
  const std::vector<Case> cases = {
      {"same version", 200, Json{{"version", "0.1.9"}, {"platforms", entries}}.dump(), "null"},
      {"lower version", 200, Json{{"version", "0.1.8"}, {"platforms", entries}}.dump(), "null"},
      {"pre-release of the running version", 200,
       Json{{"version", "0.1.9-rc.1"}, {"platforms", entries}}.dump(), "null"},
      {"leading v", 200, Json{{"version", "v0.1.10"}, {"platforms", entries}}.dump(), "0.1.10"},
      {"under name", 200, Json{{"name", "0.3.0"}, {"platforms", entries}}.dump(), "0.3.0"},
      {"same version, no entry for this computer", 200,
       Json{{"version", "0.1.9"}, {"platforms", {{"darwin-aarch64", entries["windows-x86_64"]}}}}
           .dump(),
       " None of the fallback platforms `windows-x86_64-msi/windows-x86_64` were found in the "
       "response "
       "`platforms` object"},
      {"no content", 204, "", "null"},
      {"not found", 404, "", "Could not fetch a valid release JSON from the remote"},
      {"bad pub_date", 200,
       Json{{"version", "0.2.0"}, {"pub_date", "1 May"}, {"platforms", entries}}.dump(),
       "invalid value for `pub_date`: `1 May` is not an RFC 3339 date and time"},
      {"not JSON", 200, "<html>",
       "the update manifest from " + server.url("/hub/latest.json") + " is not valid JSON"},
      {"no version", 200, Json{{"platforms", entries}}.dump(),
       "missing field `version` in the update manifest"},
      // Copying and writing a document this deep once took more stack than a thread has.
      {"nested too deeply", 200,
       R"({"version":"0.2.0","platforms":)" + entries.dump() + R"(,"extra":)" +
           std::string(64, '[') + std::string(64, ']') + "}",
       "the update manifest from " + server.url("/hub/latest.json") +
           " is nested more than 64 levels deep"},
      {"nested far too deeply", 200,
       R"({"version":"0.2.0","platforms":)" + entries.dump() + R"(,"extra":)" +
           std::string(100000, '[') + std::string(100000, ']') + "}",
       "the update manifest from " + server.url("/hub/latest.json") +
           " is nested more than 64 levels deep"},
      {"as deep as allowed", 200,
       R"({"version":"0.2.0","platforms":)" + entries.dump() + R"(,"extra":)" +
           std::string(63, '[') + "1" + std::string(63, ']') + "}",
       "0.2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The route handler reads both fields on a server thread under this mutex. The block must
      // end before the invoke below, or the handler would wait for the lock while the check waits
      // for the handler.
      std::scoped_lock lock(mutex);
      manifest_status = c.status;
      manifest_body = c.body;
    }
    auto answer = invoke("hub_update_check", {{"timeout", 7000}});
    // The order of the tests matters: a failed answer has only its error text, and a null value
    // has no version to read.
    std::string got = !answer.ok               ? answer.error
                      : answer.value.is_null() ? "null"
                                               : answer.value["version"].get<std::string>();
    EXPECT_EQ(got, c.expected);
  }
}

// An explicit target turns the fallback off. The published manifest has `windows-x86_64-msi` and
// `darwin-universal`, so the second is found even by an MSI copy, while `windows-x86_64` fails
// although a longer key begins with it.
TEST_F(UpdateCheck, TargetNamesTheOnlyKeyTried) {
  register_commands();
  publish("0.2.0", kMsiPackage);
  auto found = invoke("hub_update_check", {{"target", "darwin-universal"}});
  ASSERT_TRUE(found.ok) << found.error;
  EXPECT_EQ(found.value["version"], "0.2.0");
  auto missing = invoke("hub_update_check", {{"target", "windows-x86_64"}});
  EXPECT_EQ(missing.error,
            "the platform `windows-x86_64` was not found in the response `platforms` object");
}

// For a Deb copy, a manifest without its package gives null, where an MSI copy would get the
// fallback error.
TEST_F(UpdateCheck, APackagedCopyHearsOfItsPackageButNeverReplacesItself) {
  installer_kind = update::InstallerKind::Deb;
  register_commands();
  publish("0.2.0", kMsiPackage);  // the Windows programs only
  auto quiet = invoke("hub_update_check", {{"timeout", 7000}});
  ASSERT_TRUE(quiet.ok) << quiet.error;
  EXPECT_TRUE(quiet.value.is_null()) << quiet.value.dump();

  {
    std::scoped_lock lock(mutex);
    manifest_body =
        Json{{"version", "0.2.0"},
             {"platforms",
              {{"windows-x86_64", {{"url", server.url("/package")}, {"signature", "c2ln"}}},
               {"linux-x86_64-deb", {{"url", server.url("/package")}, {"signature", "c2ln"}}}}}}
            .dump();
  }
  auto offer = invoke("hub_update_check", {{"timeout", 7000}});
  ASSERT_TRUE(offer.ok) << offer.error;
  EXPECT_EQ(offer.value["version"], "0.2.0");
  EXPECT_EQ(offer.value["packageManager"], true);
  auto rid = offer.value["rid"];
  // Both commands that would fetch the package have to refuse, with the same text.
  for (const auto* command : {"hub_update_download", "hub_update_download_and_install"}) {
    auto refused = invoke(command, {{"rid", rid}, {"onEvent", {{"__channel__", 1}}}});
    EXPECT_FALSE(refused.ok) << command;
    EXPECT_EQ(refused.error, "Update Halvane Hub with your package manager") << command;
  }
  // The refusal has to come before any side effect: no download, no installer start and no exit.
  EXPECT_TRUE(package_requests.empty());
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(exits.empty());
}

// A 500 or a refused connection moves on to the next endpoint, and when all fail the last failure
// is reported: refused then 404 gives the release JSON text, 404 then refused gives the connection
// error. A 204 is a final answer, so the newer version behind it is not offered.
TEST_F(UpdateCheck, EndpointsAreTriedInOrder) {
  publish("0.2.0", kMsiPackage);
  struct Case {
    std::vector<std::string> endpoints;
    std::string expected;
  };
  // Kept in a variable because the expected error must name the very same port; another call could
  // pick a different one.
  const auto refused = refused_url();
  const Case cases[] = {
      {{server.url("/status/500"), server.url("/hub/latest.json")}, "0.2.0"},
      {{refused, server.url("/hub/latest.json")}, "0.2.0"},
      {{refused, server.url("/status/404")},
       "Could not fetch a valid release JSON from the remote"},
      {{server.url("/status/404"), refused}, "error sending request for url (" + refused + ")"},
      {{server.url("/status/204"), server.url("/hub/latest.json")}, "null"},
  };
  for (const auto& c : cases) {
    CommandTable fresh;
    update::UpdateSettings endpoints{.endpoints = c.endpoints, .pubkey = key.pubkey()};
    // Unlike register_commands, this leaves the installer start and the process exit as
    // system_update_ports supplies them, so the cases here must stay with the check command.
    auto ports = update::system_update_ports(make_curl_fetcher(), crypto::verify_minisign,
                                             archive::unzip_into);
    // The test program carries no packaging mark; it stands for the MSI-installed Hub.
    ports.installer_kind = update::InstallerKind::Msi;
    ASSERT_TRUE(update::register_update_commands(fresh, endpoints, ports));
    Dispatcher own(fresh, workers);
    auto answer = call(own, window, "hub_update_check", {{"timeout", 7000}});
    EXPECT_EQ(!answer.ok               ? answer.error
              : answer.value.is_null() ? "null"
                                       : answer.value["version"].get<std::string>(),
              c.expected);
  }
}

TEST_F(UpdateCheck, NoEndpointsAndSlowEndpoints) {
  settings.endpoints = {server.url("/slow")};
  register_commands();
  auto started_at = std::chrono::steady_clock::now();
  auto slow = invoke("hub_update_check", {{"timeout", 300}});
  // The server waits 1500 ms before it answers, so ending within 1400 ms shows that the 300 ms
  // timeout cut the request short. The gap leaves 1100 ms of slack for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started_at, std::chrono::milliseconds(1400));
  EXPECT_EQ(slow.error, "error sending request for url (" + server.url("/slow") + ")");

  // An empty endpoint list is accepted at registration and reported only when a check runs.
  CommandTable empty;
  auto ports = update::system_update_ports(make_curl_fetcher(), crypto::verify_minisign,
                                           archive::unzip_into);
  ASSERT_TRUE(update::register_update_commands(empty, {.pubkey = key.pubkey()}, ports));
  Dispatcher own(empty, workers);
  EXPECT_EQ(call(own, window, "hub_update_check", Json::object()).error,
            "Updater does not have any endpoints set.");
}

// One plain http endpoint is enough to fail, even behind a good one, and the failed registration
// must leave no check command in the table.
TEST_F(UpdateCheck, PlainHttpEndpointStopsRegistration) {
  settings.endpoints = {server.url("/hub/latest.json"), "http://127.0.0.1:8080/hub/latest.json"};
  auto registered = update::register_update_commands(table, settings, {});
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message(),
            "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_EQ(table.find("hub_update_check"), nullptr);
}

TEST_F(UpdateCheck, ArgumentErrorsNameKeyAndCommand) {
  register_commands();
  EXPECT_EQ(invoke("hub_update_check", {{"headers", "X: 1"}}).error,
            "invalid args `headers` for command `hub_update_check`: expected a list, found text");
  EXPECT_EQ(invoke("hub_update_check", {{"headers", Json::array({Json::array({"X"})})}}).error,
            "invalid args `headers` for command `hub_update_check`: expected [name, value] pairs "
            "of text");
  // The message names the JSON type it found, so -1 is reported as a number although the complaint
  // is about its value.
  EXPECT_EQ(invoke("hub_update_check", {{"timeout", -1}}).error,
            "invalid args `timeout` for command `hub_update_check`: expected a whole number, found "
            "a number");
  // Both arguments are well formed, so the failure comes from looking up a handle that was never
  // issued.
  EXPECT_EQ(invoke("hub_update_download", {{"rid", 99}, {"onEvent", {{"__channel__", 1}}}}).error,
            "handle 99 is not an update offer");
  // Bad arguments must be caught before any request goes out.
  EXPECT_TRUE(manifest_requests.empty());
}

}  // namespace
}  // namespace hub::testing
