/*
 * Runs CurlFetcher against a real HTTPS server on loopback and checks what a caller gets back: the
 * head, the chunks, or an error text. The suite makes one set of certificates. Each test then
 * points the Hub's CA setting at them, starts its own server and builds a fetcher from that
 * environment, so the members' order matters. Requests go from the fetcher to the routes set in
 * SetUp, and the answers return through on_head and on_chunk. The last test needs no server and
 * checks the status texts alone.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/http_status.h"
#include "https_test_server.h"
#include "net/curl_fetcher.h"
#include "scoped_env.h"

namespace hub {
namespace {

using testing::HttpsServer;
using testing::TestCertificates;

// What the Hub's self-update asks of the fetcher beyond a plain download.
class FetcherTest : public ::testing::Test {
 protected:
  // Shared by the whole suite because making the certificates starts openssl three times. It runs
  // before any fixture object exists, so the members below can already read the paths.
  static void SetUpTestSuite() {
    pki_ = new testing::TempDir;
    certificates_ = TestCertificates::make(pki_->path, "Fetcher");
  }
  static void TearDownTestSuite() { delete pki_; }

  void SetUp() override {
    auto& routes = server_.routes();
    // Echoes three request headers with bars between them. A header that was not sent leaves its
    // place empty, which shows what the fetcher added by itself.
    routes.Get("/headers", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.get_header_value("Accept") + "|" +
                               request.get_header_value("X-Hub-Channel") + "|" +
                               request.get_header_value("Accept-Encoding"),
                           "text/plain");
    });
    routes.Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
      // The server calls this again with the count of bytes sent so far: offsets 0, 1000 and 2000
      // each send a piece, and 3000 ends the body through done().
      response.set_chunked_content_provider("text/plain",
                                            [](std::size_t offset, httplib::DataSink& sink) {
                                              if (offset >= 3000) {
                                                sink.done();
                                                return true;
                                              }
                                              std::string piece(1000, 'x');
                                              sink.write(piece.data(), piece.size());
                                              return true;
                                            });
    });
    routes.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      // Gives the error answer a sizeable body, so that skipping it means something.
      response.set_content(std::string(100000, 'e'), "text/plain");
    });
    // Keeps sending, a byte every 50 ms, so only a limit on the whole exchange ends it.
    routes.Get("/trickle", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider(
          "text/plain", [this](std::size_t, httplib::DataSink& sink) {
            // Returning false drops the transfer. Without it this handler would go on while
            // HttpsServer::stop waits to join the server's thread.
            if (server_.stopping) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sink.write("x", 1);
            return true;
          });
    });
    server_.start();
  }

  static inline testing::TempDir* pki_ = nullptr;
  static inline TestCertificates certificates_;
  // Members are built in the order written: the variable must be set before fetcher_ reads the
  // environment, or the fetcher would refuse the server's certificate.
  testing::ScopedEnv ca_env_{"HALVANE_HUB_EXTRA_CA_CERTS", certificates_.ca.string()};
  HttpsServer server_{certificates_};
  CurlFetcher fetcher_{CurlFetcherOptions::from_environment()};
};

TEST_F(FetcherTest, SendsTheCallersHeadersOnlyAndReportsTheHead) {
  std::string body;
  // Stays empty unless on_head ran, so the check further down also proves that it was called.
  std::optional<FetchHead> seen;
  auto head =
      fetcher_.fetch({.url = server_.url("/headers"),
                      .headers = {{"Accept", "application/json"}, {"X-Hub-Channel", "stable"}},
                      .on_head =
                          [&](const FetchHead& head) {
                            seen = head;
                            return true;
                          },
                      .on_chunk =
                          [&](std::string_view chunk) {
                            body.append(chunk);
                            return true;
                          }});
  ASSERT_TRUE(head) << head.error().message();
  // Nothing follows the last bar: the fetcher sent no Accept-Encoding of its own.
  EXPECT_EQ(body, "application/json|stable|");
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->reason, "OK");
  EXPECT_EQ(head->final_url, server_.url("/headers"));
  // The body is 24 bytes: 16 for the type, 6 for the channel and two bars.
  EXPECT_EQ(head->content_length, body.size());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->content_length, body.size());
}

TEST_F(FetcherTest, ChunkedBodyHasNoLengthAndArrivesInOrder) {
  std::string body;
  auto head =
      fetcher_.fetch({.url = server_.url("/chunked"), .on_chunk = [&](std::string_view chunk) {
                        body.append(chunk);
                        return true;
                      }});
  ASSERT_TRUE(head) << head.error().message();
  // A chunked answer carries no Content-Length, so the length is absent rather than zero.
  EXPECT_EQ(head->content_length, std::nullopt);
  EXPECT_EQ(body, std::string(3000, 'x'));
}

TEST_F(FetcherTest, HeadRefusalSkipsTheBodyAndCancelIsABodyError) {
  bool body_seen = false;
  // Refusing in on_head is no failure: fetch still returns the head, and the caller reads the
  // status from it. The assignment in on_chunk also yields true, so a chunk that did arrive would
  // be noted without cancelling.
  auto head = fetcher_.fetch({.url = server_.url("/missing"),
                              .on_head = [](const FetchHead& head) { return head.status < 400; },
                              .on_chunk = [&](std::string_view) { return body_seen = true; }});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 404);
  EXPECT_EQ(head->reason, "Not Found");
  EXPECT_FALSE(body_seen);

  // Refusing a chunk, unlike refusing the head, turns the whole fetch into an error.
  auto cancelled = fetcher_.fetch(
      {.url = server_.url("/chunked"), .on_chunk = [](std::string_view) { return false; }});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(),
            "request or response body error for url (" + server_.url("/chunked") + ")");
}

TEST_F(FetcherTest, WholeExchangeTimeLimitEndsATransferThatStillMoves) {
  auto started = std::chrono::steady_clock::now();
  // At a byte every 50 ms, about twelve arrive before the 600 ms run out, so a limit on idle time
  // alone would not trip.
  auto result = fetcher_.fetch({.url = server_.url("/trickle"),
                                .timeout = std::chrono::milliseconds(600),
                                .on_chunk = [](std::string_view) { return true; }});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  // The head had already arrived, so running out of time reads the same as a cancelled body.
  EXPECT_EQ(result.error().message(),
            "request or response body error for url (" + server_.url("/trickle") + ")");
  // Well above the limit to allow for a slow machine, yet low enough to catch a transfer that is
  // not cut off.
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(HttpStatus, ReasonPhrasesAndTexts) {
  EXPECT_EQ(http_status_error(404, "https://a/"),
            "HTTP status client error (404 Not Found) for url (https://a/)");
  // A code without a known phrase is still placed by its range, here 400 to 499.
  EXPECT_EQ(http_status_error(499, "https://a/"),
            "HTTP status client error (499 <unknown status code>) for url (https://a/)");
  EXPECT_EQ(http_status_error(503, "u"),
            "HTTP status server error (503 Service Unavailable) for url (u)");
  // 399 and 600 lie just outside the error ranges and give an empty text.
  EXPECT_EQ(http_status_error(399, "u"), "");
  EXPECT_EQ(http_status_error(600, "u"), "");
  EXPECT_EQ(reason_phrase(203), "Non-Authoritative Information");
}

}  // namespace
}  // namespace hub
