// WinHTTP exchanges with a real HTTPS server (with_https_server.sh runs one on loopback).
//
// The test CA is trusted the way a Windows machine trusts one: it is added to the machine's
// "Root" certificate store (CertAddEncodedCertificateToStore, then a commit), which WinHTTP's
// chain check reads; under Wine that store is in the test run's own prefix, and the CA leaves
// it again when the test ends. Nothing switches certificate checks off: the first cases show
// the server refused while its CA is not trusted, and under a name its certificate lacks.
#include <gtest/gtest.h>
#include <windows.h>
// winhttp.h needs the types windows.h brings.
#include <winhttp.h>

#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "core/utf8.h"
#include "crypto/sha256.h"
#include "net/windows/winhttp_fetcher.h"
#include "platform/platform.h"
#include "support/root_store.h"

namespace hub {
namespace {

std::string base_url() {
  return platform::env("HUB_TEST_HTTPS").value_or("");
}

std::string url(const std::string& path) {
  return base_url() + path;
}

struct Fetched {
  ErrorOr<FetchHead> head = FetchHead{};
  std::string body;
};

Fetched fetch(const std::string& address, WinHttpFetcherOptions options = {}) {
  Fetched out;
  FetchRequest request{.url = address};
  request.on_chunk = [&](std::string_view chunk) {
    out.body.append(chunk);
    return true;
  };
  out.head = WinHttpFetcher(options).fetch(request);
  return out;
}

std::string error_of(const ErrorOr<FetchHead>& head) {
  return head ? std::string("no error") : head.error().message();
}

class WinHttpFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(base_url().empty()) << "run through with_https_server.sh"; }
};

// Runs in a process of its own (a test entry of its own): Wine reads the trusted roots once
// per process, at the first check.
TEST_F(WinHttpFetcherTest, ServerIsRefusedWhileItsCaIsNotTrusted) {
  EXPECT_EQ(error_of(fetch(url("/file")).head),
            "error sending request for url (" + url("/file") + ")");
}

TEST_F(WinHttpFetcherTest, TrustedServerIsAcceptedOnlyUnderTheNameItsCertificateCarries) {
  testing::RootCertificate trusted(platform::env("HUB_TEST_CA").value_or(""));
  ASSERT_TRUE(trusted.added());
  auto fetched = fetch(url("/file"));
  ASSERT_TRUE(fetched.head) << error_of(fetched.head);
  EXPECT_EQ(fetched.head->status, 200);

  // The same server by its address: the certificate names only "localhost".
  std::string by_address =
      url("/file").replace(0, std::string("https://localhost").size(), "https://127.0.0.1");
  EXPECT_EQ(error_of(fetch(by_address).head), "error sending request for url (" + by_address + ")");
}

TEST_F(WinHttpFetcherTest, DownloadsTheWholeBodyAndFollowsRedirects) {
  testing::RootCertificate trusted(platform::env("HUB_TEST_CA").value_or(""));
  ASSERT_TRUE(trusted.added());
  auto direct = fetch(url("/file"));
  ASSERT_TRUE(direct.head) << error_of(direct.head);
  EXPECT_EQ(direct.head->status, 200);
  EXPECT_EQ(direct.head->reason, "OK");
  EXPECT_EQ(direct.head->final_url, url("/file"));
  EXPECT_EQ(direct.head->content_length, 300000u);
  ASSERT_EQ(direct.body.size(), 300000u);
  for (std::size_t i = 0; i < direct.body.size(); i += 997) {
    ASSERT_EQ(static_cast<unsigned char>(direct.body[i]), (i * 7919) % 251) << "byte " << i;
  }

  auto redirected = fetch(url("/redirect"));
  ASSERT_TRUE(redirected.head) << error_of(redirected.head);
  EXPECT_EQ(redirected.head->final_url, url("/file"));
  EXPECT_EQ(redirected.body, direct.body);

  // The digest the download check takes, through CNG.
  auto sha256 = make_sha256();
  sha256->update(direct.body.substr(0, 1000));
  sha256->update(direct.body.substr(1000));
  auto whole = make_sha256();
  whole->update(direct.body);
  EXPECT_EQ(sha256->finish_hex(), whole->finish_hex());

  auto missing = fetch(url("/missing"));
  ASSERT_TRUE(missing.head) << error_of(missing.head);
  EXPECT_EQ(missing.head->status, 404);
  EXPECT_EQ(missing.head->reason, "Not Found");
}

TEST_F(WinHttpFetcherTest, FailuresCarryTheClientTexts) {
  testing::RootCertificate trusted(platform::env("HUB_TEST_CA").value_or(""));
  ASSERT_TRUE(trusted.added());
  struct Case {
    std::string address;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not a url", "builder error"},
      {"ftp://localhost/file", "builder error"},
      {url("/loop"), "error following redirect for url (" + url("/loop") + ")"},
      {url("/to-ftp"), "error following redirect for url (" + url("/to-ftp") + ")"},
      {url("/cut-short"), "request or response body error for url (" + url("/cut-short") + ")"},
      {"https://127.0.0.1:1/file", "error sending request for url (https://127.0.0.1:1/file)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(fetch(c.address).head), c.error) << c.address;
  }
}

TEST_F(WinHttpFetcherTest, StopsAtTheHeadOrWhenTheCallerCancelsOrTheBodyStalls) {
  testing::RootCertificate trusted(platform::env("HUB_TEST_CA").value_or(""));
  ASSERT_TRUE(trusted.added());
  FetchRequest request{.url = url("/file")};
  int chunks = 0;
  request.on_head = [](const FetchHead& head) { return head.status != 200; };
  request.on_chunk = [&](std::string_view) { return ++chunks, true; };
  auto head = WinHttpFetcher({}).fetch(request);
  ASSERT_TRUE(head) << error_of(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(chunks, 0);

  request.on_head = nullptr;
  request.on_chunk = [](std::string_view) { return false; };
  EXPECT_EQ(error_of(WinHttpFetcher({}).fetch(request)),
            "request or response body error for url (" + url("/file") + ")");

  auto stalled = fetch(url("/stall"), {.stall_limit = std::chrono::seconds(2)});
  EXPECT_EQ(error_of(stalled.head),
            "request or response body error for url (" + url("/stall") + ")");
}

TEST_F(WinHttpFetcherTest, ReasonPhrasesComeFromTheProjectsTable) {
  testing::RootCertificate trusted(platform::env("HUB_TEST_CA").value_or(""));
  ASSERT_TRUE(trusted.added());
  const std::pair<std::string, std::pair<int, std::string>> cases[] = {
      {"/teapot", {418, "I'm a teapot"}},
      // No registered phrase: the table says so, whatever the server put on its status line.
      {"/unregistered", {299, "<unknown status code>"}},
  };
  for (const auto& [path, expected] : cases) {
    auto fetched = fetch(url(path));
    ASSERT_TRUE(fetched.head) << path << ": " << error_of(fetched.head);
    EXPECT_EQ(fetched.head->status, expected.first) << path;
    EXPECT_EQ(fetched.head->reason, expected.second) << path;
  }
}

// A cancel between two pieces closes the request handle, and its value may at once name a
// handle opened elsewhere in the program: the fetcher must not touch that one.
TEST_F(WinHttpFetcherTest, ACancelledRequestsHandleIsNeverUsedAgain) {
  testing::RootCertificate trusted(platform::env("HUB_TEST_CA").value_or(""));
  ASSERT_TRUE(trusted.added());
  constexpr DWORD kMarker = 4321;
  CancelFlag cancel;
  std::vector<HINTERNET> others;
  FetchRequest request{.url = url("/file"), .cancel = &cancel};
  request.on_chunk = [&](std::string_view) {
    if (!others.empty()) return true;
    cancel.cancel();
    for (int i = 0; i < 8; ++i) {
      HINTERNET other = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0);
      ::WinHttpSetTimeouts(other, kMarker, kMarker, kMarker, kMarker);
      others.push_back(other);
    }
    return true;
  };
  EXPECT_EQ(error_of(WinHttpFetcher({}).fetch(request)),
            "request or response body error for url (" + url("/file") + ")");
  ASSERT_FALSE(others.empty());
  for (HINTERNET other : others) {
    DWORD timeout = 0;
    DWORD size = sizeof timeout;
    EXPECT_TRUE(::WinHttpQueryOption(other, WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, &size));
    EXPECT_EQ(timeout, kMarker);
    ::WinHttpCloseHandle(other);
  }
}

// The server holds each answer for a minute; the caller's bound for the whole exchange ends
// the call long before, before the head and inside the body alike.
TEST_F(WinHttpFetcherTest, TheWholeExchangeEndsAtTheCallersTimeout) {
  testing::RootCertificate trusted(platform::env("HUB_TEST_CA").value_or(""));
  ASSERT_TRUE(trusted.added());
  const std::pair<std::string, std::string> cases[] = {
      {"/slow-head", "error sending request for url (" + url("/slow-head") + ")"},
      {"/stall", "request or response body error for url (" + url("/stall") + ")"},
  };
  for (const auto& [path, error] : cases) {
    FetchRequest request{.url = url(path), .timeout = std::chrono::milliseconds(1500)};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(WinHttpFetcher({}).fetch(request)), error) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << path;
  }
}

// A named proxy carries the exchange: one that does not answer fails the same request that
// succeeds without it.
TEST_F(WinHttpFetcherTest, ANamedProxyIsUsed) {
  testing::RootCertificate trusted(platform::env("HUB_TEST_CA").value_or(""));
  ASSERT_TRUE(trusted.added());
  FetchRequest request{.url = url("/file")};
  ASSERT_TRUE(WinHttpFetcher({}).fetch(request));
  request.proxy = "http://127.0.0.1:1";
  EXPECT_EQ(error_of(WinHttpFetcher({}).fetch(request)),
            "error sending request for url (" + url("/file") + ")");
}

}  // namespace
}  // namespace hub
