/*
 * Checks over HTTPS how one installer is served in ranges and under download faults, and that bad
 * fault values are refused. The tests share one running instance, so a fault left behind would
 * spoil later downloads; they therefore use a count that runs out or clear the fault at the end.
 */
#include <gtest/gtest.h>

#include "devservices_process.h"

namespace devservices {
namespace {

const std::string kFile = "/downloads/varnel/Varnel_v1.0.13_setup.exe";

TEST(DownloadRanges, TheRestOfAFileWhileItsETagHolds) {
  auto& services = testing::DevServices::shared();
  auto https = services.https();
  auto whole = https->Get(kFile.c_str());
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  const std::string etag = whole->get_header_value("ETag");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
  // A leading quote rules out a weak W/ tag, which If-Range could not match.
  ASSERT_TRUE(etag.starts_with('"') && etag.ends_with('"')) << etag;
  const std::string& body = whole->body;
  const std::string size = std::to_string(body.size());

  struct Case {
    httplib::Headers headers;
    int status;
    std::string content_range;
    std::string body;
  };
  // In order: a matching ETag gives the rest of the file, an inclusive range of 10 bytes gives
  // 206, and a stale ETag or several ranges at once give the whole file with 200. For a file of
  // 5000 bytes the first Content-Range would be "bytes 1000-4999/5000".
  const Case cases[] = {
      {{{"Range", "bytes=1000-"}, {"If-Range", etag}},
       206,
       "bytes 1000-" + std::to_string(body.size() - 1) + "/" + size,
       body.substr(1000)},
      {{{"Range", "bytes=10-19"}}, 206, "bytes 10-19/" + size, body.substr(10, 10)},
      {{{"Range", "bytes=1000-"}, {"If-Range", "\"other\""}}, 200, "", body},
      {{{"Range", "bytes=0-1,5-6"}}, 200, "", body},
  };
  for (const auto& c : cases) {
    auto answer = https->Get(kFile.c_str(), c.headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->get_header_value("Content-Range"), c.content_range);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two binary bodies; the size is
    // shown instead.
    EXPECT_TRUE(answer->body == c.body) << answer->body.size();
  }
}

TEST(DownloadRanges, DropAfterBytesForAGivenNumberOfAnswers) {
  auto& services = testing::DevServices::shared();
  services.admin("/__admin/download-fault", {{"file", "Varnel_v1.0.13_setup.exe"},
                                             {"fault", "drop"},
                                             {"afterBytes", 4096},
                                             {"count", 2}});
  std::string received;
  for (int i = 0; i < 2; ++i) {
    auto https = services.https();
    // The receiver keeps the bytes that arrive before the connection closes, although the request
    // as a whole is reported as failed.
    auto broken = https->Get(kFile.c_str(), [&](const char* data, std::size_t length) {
      received.append(data, length);
      return true;
    });
    EXPECT_FALSE(broken) << i;
  }
  // Neither request asks for a range, so both start at byte 0 and deliver the same 4096 bytes,
  // 8192 in total. The count of 2 is then used up and the next download is whole.
  EXPECT_EQ(received.size(), 2u * 4096);
  auto whole = services.https()->Get(kFile.c_str());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body.substr(0, 4096), received.substr(0, 4096));
}

TEST(DownloadRanges, PadSendsTheWholeFileThenZeros) {
  auto& services = testing::DevServices::shared();
  // Fetched before the fault is set; afterwards this request would use up the single count and be
  // padded itself.
  const std::string body = services.https()->Get(kFile.c_str())->body;
  services.admin("/__admin/download-fault", {{"file", "Varnel_v1.0.13_setup.exe"},
                                             {"fault", "pad"},
                                             {"extraBytes", 100000},
                                             {"count", 1}});
  auto padded = services.https()->Get(kFile.c_str());
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->status, 200);
  ASSERT_EQ(padded->body.size(), body.size() + 100000);
  EXPECT_TRUE(padded->body.substr(0, body.size()) == body);
  // Searching from the end of the real file finds no byte other than zero, so the padding is all
  // zeros.
  EXPECT_EQ(padded->body.find_first_not_of('\0', body.size()), std::string::npos);
}

TEST(DownloadRanges, SlowAndDropSwitchesCheckTheirValues) {
  auto& services = testing::DevServices::shared();
  auto api = services.api();
  // A zero rate, a negative offset and 5 GiB of padding against a limit of 4 GiB. None names a
  // file, so if one were accepted it would apply to "*" and reach the other tests.
  for (const auto& body : {Json{{"fault", "slow"}, {"bytesPerSecond", 0}},
                           Json{{"fault", "drop"}, {"afterBytes", -5}},
                           Json{{"fault", "pad"}, {"extraBytes", std::uint64_t{5} << 30}}}) {
    // Posted directly because admin() fails the test on any answer but 200.
    auto answer = api->Post("/__admin/download-fault", body.dump(), "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << body.dump();
  }
  services.admin("/__admin/download-fault",
                 {{"fault", "slow"}, {"bytesPerSecond", 1000000}, {"file", "x.exe"}});
  auto state = api->Get("/__admin/state");
  auto faults = Json::parse(state->body)["downloadFaults"]["x.exe"];
  EXPECT_EQ(faults["bytesPerSecond"], 1000000);
  // No count was given, so this fault would stay until cleared.
  services.admin("/__admin/download-fault", {{"fault", "none"}, {"file", "x.exe"}});
}

}  // namespace
}  // namespace devservices
