/*
 * Checks how a download continues after a broken transfer, using a server that misbehaves on
 * request. A test fills in HostBehaviour; answer() notes the Range and If-Range of each request,
 * then breaks, shortens or falsifies its reply accordingly. Comparing that list of requests with
 * the expected one shows whether the client resumed, started over or gave up. The behaviour and
 * the list are shared between server and test threads under mutex_. A separate test covers the
 * parsing of Content-Range.
 */
#include <gtest/gtest.h>

#include "crypto/sha256.h"
#include "download_fixture.h"
#include "net/curl_fetcher.h"
#include "products/download.h"
#include "products/resume.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

// How the host answers a request for the rest of the body.
enum class Rest { Range, WrongOffset, Whole, Precondition, Spoiled, OtherTotal, OtherEtag };

// The defaults describe a host that allows resuming and breaks nothing, so a test states only what
// differs.
struct HostBehaviour {
  std::string etag = "\"v1\"";
  std::string etag_after_first;  // a new ETag from the second request on, when set
  std::string last_modified;
  std::string date;  // the answers' Date, when set
  bool accept_ranges = true;
  int drops = 0;      // answers that break after `kDropAfter` bytes of what they send
  int late_drop = 0;  // the number of one more answer that breaks so, counting from 1
  Rest rest = Rest::Range;
  std::size_t range_cap = 0;   // the most bytes one 206 carries, when set
  bool partial_first = false;  // a request without Range gets a 206 of the whole body
  bool corrupt = false;        // every answer serves a body with one byte changed
};

// Must stay below the length of every answer that is to break. After three drops 157200 of the
// 307200 bytes remain, so a fourth can still cut one short.
constexpr std::size_t kDropAfter = 50000;

class DownloadResumeTest : public testing::DownloadFixture {
 protected:
  void SetUp() override {
    server_.routes().Get("/files/Varnel.exe",
                         [this](const httplib::Request& request, httplib::Response& response) {
                           // Ranges are answered here, as the behaviour says, not by the server
                           // library.
                           const_cast<httplib::Request&>(request).ranges.clear();
                           answer(request, response);
                         });
    server_.start();
  }

  void answer(const httplib::Request& request, httplib::Response& response) {
    std::scoped_lock lock(mutex_);
    // A request for the whole body is noted as "|", one for the rest as "bytes=50000-|" followed
    // by its validator.
    asked_.push_back(request.get_header_value("Range") + "|" +
                     request.get_header_value("If-Range"));
    std::string etag = behaviour_.etag;
    // The current request is already in the list, so a size above 1 means the second or a later
    // one.
    if (asked_.size() > 1 && !behaviour_.etag_after_first.empty()) {
      etag = behaviour_.etag_after_first;
    }
    if (behaviour_.accept_ranges) response.set_header("Accept-Ranges", "bytes");
    if (!behaviour_.last_modified.empty()) {
      response.set_header("Last-Modified", behaviour_.last_modified);
    }
    if (!behaviour_.date.empty()) response.set_header("Date", behaviour_.date);
    std::string source = body_;
    // The length stays the same, so only the digest can tell.
    if (behaviour_.corrupt) source.back() ^= 0x5a;
    std::size_t first = 0;
    auto range = request.get_header_value("Range");
    std::string validator = etag.empty() ? behaviour_.last_modified : etag;
    // A range counts only if If-Range names the current body. Otherwise first stays 0 and the
    // whole body goes out with status 200, as HTTP asks.
    if (!range.empty() && request.get_header_value("If-Range") == validator) {
      // Skips "bytes=" and reads up to the dash: "bytes=50000-" gives 50000.
      first = std::stoul(range.substr(6));
      switch (behaviour_.rest) {
        case Rest::Range:
        case Rest::Spoiled:
        case Rest::OtherTotal:
          break;
        case Rest::OtherEtag:
          // Changed after the comparison above, so the client gets the 206 it asked for, but under
          // an ETag it does not know.
          etag = "\"v2\"";
          break;
        case Rest::WrongOffset:
          first += 1000;
          break;
        case Rest::Whole:
          // Zero keeps the reply out of the 206 branch below, so it is a plain 200.
          first = 0;
          break;
        case Rest::Precondition:
          // Answers 412 once; later requests are served as usual.
          behaviour_.rest = Rest::Range;
          response.status = 412;
          return;
      }
    }
    if (!etag.empty()) response.set_header("ETag", etag);
    auto content = std::make_shared<std::string>(source.substr(first));
    if ((!range.empty() && first > 0) || (range.empty() && behaviour_.partial_first)) {
      // With first at 50000 and a cap of 100000 the header says "bytes 50000-149999/307200": a
      // correct answer that still leaves a remainder.
      if (behaviour_.range_cap != 0 && content->size() > behaviour_.range_cap) {
        content->resize(behaviour_.range_cap);
      }
      std::size_t total = body_.size() + (behaviour_.rest == Rest::OtherTotal ? 100 : 0);
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                               std::to_string(first + content->size() - 1) + "/" +
                                               std::to_string(total));
      // Headers and length remain right, so the damage goes unseen until the whole file is hashed.
      if (behaviour_.rest == Rest::Spoiled) (*content)[content->size() / 2] ^= 0x5a;
    }
    // The list's size is the number of the current request, counting from 1, so a late_drop of 0
    // matches none.
    bool drop = behaviour_.drops > 0 || asked_.size() == std::size_t(behaviour_.late_drop);
    if (behaviour_.drops > 0) --behaviour_.drops;
    std::size_t end = drop ? kDropAfter : content->size();
    // Announces the full length even when the answer is going to break, so the client can tell
    // that bytes are missing. The lambda shares ownership of the content because it runs after
    // this function has returned.
    response.set_content_provider(
        content->size(), "application/octet-stream",
        [content, end](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset >= end) return false;
          // A broken answer sends three pieces of 16384 bytes and one of 848, exactly 50000, and
          // the next call returns false.
          std::size_t piece = std::min<std::size_t>(end - offset, 16 * 1024);
          return sink.write(content->data() + offset, piece);
        });
  }

  ErrorOr<DownloadedInstaller> download(Channel* progress = nullptr) {
    InstallerDownloadServices services{make_curl_fetcher(), make_sha256};
    return download_installer(release("/files/Varnel.exe"), std::nullopt, services,
                              {.progress = progress});
  }

  std::vector<std::string> asked() {
    std::scoped_lock lock(mutex_);
    return asked_;
  }

  std::mutex mutex_;
  HostBehaviour behaviour_;
  std::vector<std::string> asked_;
};

TEST_F(DownloadResumeTest, BrokenTransfersContinueOnlyWhereTheHostAllows) {
  // Compared as the start of the message only, like the other errors in the table.
  const std::string body_error =
      "request or response body error for url (" + server_.url("/files/Varnel.exe") + ")";
  const std::string date = "Wed, 16 Dec 2026 10:00:00 GMT";
  // One second after `date`. Last-Modified names the body only if the answer's Date is later,
  // since a file could change again within the same second.
  const std::string later = "Wed, 16 Dec 2026 10:00:01 GMT";
  auto rest_from = [](std::size_t held, const std::string& validator) {
    return "bytes=" + std::to_string(held) + "-|" + validator;
  };
  struct Case {
    std::string name;
    HostBehaviour host;
    std::string error;  // empty: the download succeeds
    // Every request in order, so one too many fails a row as surely as a wrong offset.
    std::vector<std::string> asked;
  };
  // Three requests for the rest are the limit, whether a drop or a short 206 caused them. With a
  // cap of 100000 the held length goes 50000, 150000, 250000 and the third request brings the last
  // 57200. With a cap of 60000 it goes 50000, 110000, 170000 and ends at 230000, too little, so
  // the download fails. Starting over happens once at most: a late_drop of 3 breaks that second
  // attempt.
  const Case cases[] = {
      {"a 206 at the held length continues",
       {.drops = 1},
       "",
       {"|", rest_from(kDropAfter, "\"v1\"")}},
      {"three drops still complete",
       {.drops = 3},
       "",
       {"|", rest_from(kDropAfter, "\"v1\""), rest_from(2 * kDropAfter, "\"v1\""),
        rest_from(3 * kDropAfter, "\"v1\"")}},
      {"a fourth drop ends the call",
       {.drops = 4},
       body_error,
       {"|", rest_from(kDropAfter, "\"v1\""), rest_from(2 * kDropAfter, "\"v1\""),
        rest_from(3 * kDropAfter, "\"v1\"")}},
      {"a 206 elsewhere is refused",
       {.drops = 1, .rest = Rest::WrongOffset},
       body_error,
       {"|", rest_from(kDropAfter, "\"v1\"")}},
      {"a short 206 is followed by a request for the rest",
       {.drops = 1, .range_cap = 100000},
       "",
       {"|", rest_from(kDropAfter, "\"v1\""), rest_from(150000, "\"v1\""),
        rest_from(250000, "\"v1\"")}},
      {"requests for the rest count as resumes",
       {.drops = 1, .range_cap = 60000},
       body_error,
       {"|", rest_from(kDropAfter, "\"v1\""), rest_from(110000, "\"v1\""),
        rest_from(170000, "\"v1\"")}},
      {"a changed total starts over",
       {.drops = 1, .rest = Rest::OtherTotal},
       "",
       {"|", rest_from(kDropAfter, "\"v1\""), "|"}},
      {"a changed total starts over only once",
       {.drops = 1, .late_drop = 3, .rest = Rest::OtherTotal},
       body_error,
       {"|", rest_from(kDropAfter, "\"v1\""), "|", rest_from(kDropAfter, "\"v1\"")}},
      {"a 206 under another ETag starts over",
       {.drops = 1, .rest = Rest::OtherEtag},
       "",
       {"|", rest_from(kDropAfter, "\"v1\""), "|"}},
      {"a 206 to a request without Range is refused", {.partial_first = true}, body_error, {"|"}},
      {"a 200 starts over",
       {.drops = 1, .rest = Rest::Whole},
       "",
       {"|", rest_from(kDropAfter, "\"v1\"")}},
      {"a changed ETag gets the whole body",
       {.etag_after_first = "\"v2\"", .drops = 1},
       "",
       {"|", rest_from(kDropAfter, "\"v1\"")}},
      {"a 412 starts over without a range",
       {.drops = 1, .rest = Rest::Precondition},
       "",
       {"|", rest_from(kDropAfter, "\"v1\""), "|"}},
      {"Last-Modified names the body when there is no ETag",
       {.etag = "", .last_modified = date, .date = later, .drops = 1},
       "",
       {"|", rest_from(kDropAfter, date)}},
      {"no resume on a Last-Modified in the Date's own second",
       {.etag = "", .last_modified = date, .date = date, .drops = 1},
       body_error,
       {"|"}},
      {"no resume on a Last-Modified without a Date",
       {.etag = "", .last_modified = date, .drops = 1},
       body_error,
       {"|"}},
      {"no resume without Accept-Ranges", {.accept_ranges = false, .drops = 1}, body_error, {"|"}},
      {"no resume on a weak ETag alone", {.etag = "W/\"v1\"", .drops = 1}, body_error, {"|"}},
      {"no resume on a weak ETag, not even by date",
       {.etag = "W/\"v1\"", .last_modified = date, .date = later, .drops = 1},
       body_error,
       {"|"}},
      {"a digest mismatch after a resume starts over once",
       {.drops = 1, .rest = Rest::Spoiled},
       "",
       {"|", rest_from(kDropAfter, "\"v1\""), "|"}},
      {"the download after a digest mismatch does not resume",
       {.drops = 1, .late_drop = 3, .rest = Rest::Spoiled},
       body_error,
       {"|", rest_from(kDropAfter, "\"v1\""), "|"}},
      {"a whole download that fails the digest too is a checksum mismatch",
       {.drops = 1, .corrupt = true},
       "Checksum mismatch",
       {"|", rest_from(kDropAfter, "\"v1\""), "|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::scoped_lock lock(mutex_);
      // Set under the lock because the handler reads it on a server thread. Clearing the list also
      // restarts the count that late_drop and etag_after_first depend on.
      behaviour_ = c.host;
      asked_.clear();
    }
    // A file saved by the row before would spoil the check that a failed download leaves no
    // folder.
    fs::remove_all(folder());
    auto saved = download();
    // Each row reports on its own; one failing row does not hide the next.
    if (c.error.empty()) {
      EXPECT_TRUE(saved) << saved.error().message();
      if (saved) {
        EXPECT_EQ(testing::read_file(saved->path), body_);
      }
    } else {
      EXPECT_FALSE(saved);
      if (!saved) {
        EXPECT_TRUE(saved.error().message().starts_with(c.error)) << saved.error().message();
      }
      EXPECT_FALSE(fs::exists(folder()));
    }
    EXPECT_EQ(asked(), c.asked);
  }
}

TEST_F(DownloadResumeTest, ProgressContinuesFromTheHeldBytes) {
  // The transfer breaks at 50000 and at 100000 bytes held; the third answer brings the rest.
  behaviour_.drops = 2;
  auto log = std::make_shared<testing::ProgressLog>();
  {
    // The channel goes out of scope before the log is read, and the loop takes the last entry for
    // the end marker.
    Channel progress(log, 1);
    ASSERT_TRUE(download(&progress));
  }
  std::uint64_t received = 0;
  auto entries = log->entries();
  ASSERT_GE(entries.size(), 2u);
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    const auto& message = entries[i]["message"];
    // A count that began again at each request would fall back here after a drop.
    EXPECT_GE(message["received"].get<std::uint64_t>(), received);
    // Stays the size of the whole body, although the later answers carry only a part of it.
    EXPECT_EQ(message["total"], body_.size());
    received = message["received"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, body_.size());
}

TEST(ContentRange, OnlyWellFormedByteRanges) {
  struct Case {
    std::string value;
    // No first means that the value must be refused. A first without a total stands for "*", a
    // length the host does not know.
    std::optional<std::uint64_t> first, total;
  };
  // The last position counts from 0 and must lie below the total: of 1000 bytes the last is 999,
  // so 100-1000/1000 is refused. The unit may be written in either case.
  const Case cases[] = {
      {"bytes 100-199/1000", 100, 1000},
      {"Bytes 0-0/1", 0, 1},
      {"bytes 100-199/*", 100, std::nullopt},
      {"bytes 200-100/1000", std::nullopt, std::nullopt},
      {"bytes 100-1000/1000", std::nullopt, std::nullopt},
      {"bytes */1000", std::nullopt, std::nullopt},
      {"items 1-2/3", std::nullopt, std::nullopt},
      {"bytes -1-2/3", std::nullopt, std::nullopt},
      {"bytes 1-2/x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto range = parse_content_range(c.value);
    EXPECT_EQ(range.has_value(), c.first.has_value()) << c.value;
    // A disagreement is already reported above; this keeps an empty optional from being read.
    if (range && c.first) {
      EXPECT_EQ(range->first, *c.first) << c.value;
      EXPECT_EQ(range->total, c.total) << c.value;
    }
  }
}

}  // namespace
}  // namespace hub
