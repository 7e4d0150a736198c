/*
 * Runs the download, install and combined commands and checks their channel messages, error texts,
 * leftover files and recorded program starts. A check yields an offer handle, a download turns it
 * into a handle for the bytes while reporting progress on a channel, and an install takes both
 * handles. The combined command goes from the offer to the started installer in one call.
 * Messages, started programs and exit codes pile up in the harness, so tests that loop clear what
 * they compare between rounds.
 */
#include "platform/platform.h"
#include "update_harness.h"

namespace hub::testing {
namespace {

using UpdateDownload = UpdateHarness;

// Adds up the chunkLength of the Progress messages. The is_object test has to come first, because
// the end marker is plain text and cannot be indexed by name.
std::uint64_t sum_of_pieces(const std::vector<Json>& messages) {
  std::uint64_t sum = 0;
  for (const auto& m : messages) {
    if (m.is_object() && m["event"] == "Progress")
      sum += m["data"]["chunkLength"].get<std::uint64_t>();
  }
  return sum;
}

// Started first, one or more Progress, then Finished and the end marker.
void expect_progress(const std::vector<Json>& messages, const Json& content_length,
                     std::size_t size) {
  // Four is the smallest complete run: Started, one Progress, Finished, end. ASSERT leaves only
  // this helper, so it guards the indexing below while the calling test continues.
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages.front(),
            (Json{{"event", "Started"}, {"data", {{"contentLength", content_length}}}}));
  // Visits everything between Started and the last two messages. With five messages that is 1 and
  // 2. Adding 2 to i avoids subtracting from an unsigned size.
  for (std::size_t i = 1; i + 2 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["event"], "Progress");
    EXPECT_GT(messages[i]["data"]["chunkLength"].get<std::uint64_t>(), 0u);
  }
  EXPECT_EQ(messages[messages.size() - 2], (Json{{"event", "Finished"}}));
  EXPECT_EQ(messages.back(), "end");
  EXPECT_EQ(sum_of_pieces(messages), size);
}

TEST_F(UpdateDownload, ProgressWithAndWithoutContentLength) {
  register_commands();
  const std::string big = kMsiPackage + std::string(300000, 'x');
  publish("0.2.0", big);
  // A chunked response announces no length, so contentLength must be null, yet the pieces must
  // still add up to the full size.
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
    package_chunked = chunked;
    sink->events.clear();
    auto rid = offer_rid();
    auto bytes = invoke("hub_update_download",
                        {{"rid", rid}, {"onEvent", {{"__channel__", 7}}}, {"timeout", 120000}});
    ASSERT_TRUE(bytes.ok) << bytes.error;
    // The answer is a handle number for the downloaded bytes, not the bytes themselves.
    EXPECT_TRUE(bytes.value.is_number_unsigned());
    expect_progress(progress(), chunked ? Json(nullptr) : Json(big.size()), big.size());
  }
}

TEST_F(UpdateDownload, RequestCarriesAcceptAndBothCallsHeaders) {
  register_commands();
  publish("0.2.0", kMsiPackage);
  auto offer =
      invoke("hub_update_check", {{"headers", Json::array({Json::array({"X-From-Check", "1"})})}});
  ASSERT_TRUE(offer.ok) << offer.error;
  auto bytes = invoke("hub_update_download",
                      {{"rid", offer.value["rid"]},
                       {"onEvent", {{"__channel__", 1}}},
                       {"headers", Json::array({Json::array({"X-From-Download", "2"})})}});
  ASSERT_TRUE(bytes.ok) << bytes.error;
  // The header given to the check is sent again with the download, so the offer has to carry it
  // along with its own data.
  ASSERT_EQ(package_requests.size(), 1u);
  EXPECT_EQ(package_requests[0].find("Accept")->second, "application/octet-stream");
  EXPECT_EQ(package_requests[0].find("X-From-Check")->second, "1");
  EXPECT_EQ(package_requests[0].find("X-From-Download")->second, "2");
}

TEST_F(UpdateDownload, EmptyBodySendsOnlyFinished) {
  register_commands();
  publish("0.2.0", "");
  auto rid = offer_rid();
  auto bytes = invoke("hub_update_download", {{"rid", rid}, {"onEvent", {{"__channel__", 1}}}});
  ASSERT_TRUE(bytes.ok) << bytes.error;  // minisign signs an empty file too
  // Without body bytes there is no Started either, so a listener cannot count on seeing it before
  // Finished. The download itself succeeds, and it is the install that turns the empty content
  // down.
  EXPECT_EQ(progress(), (std::vector<Json>{{{"event", "Finished"}}, "end"}));
  auto installed = invoke("hub_update_install", {{"updateRid", rid}, {"bytesRid", bytes.value}});
  EXPECT_EQ(installed.error, "invalid updater binary format");
  EXPECT_TRUE(tree(temp()).empty());
}

TEST_F(UpdateDownload, FailedStatusNamesCodeAndReason) {
  register_commands();
  publish("0.2.0", kMsiPackage);
  package_status = 404;
  auto rid = offer_rid();
  auto answer =
      invoke("hub_update_download_and_install", {{"rid", rid}, {"onEvent", {{"__channel__", 1}}}});
  EXPECT_EQ(answer.error, "Download request failed with status: 404 Not Found");
  // Even a failed request closes the channel: the end marker arrives alone, without Started or
  // Finished.
  EXPECT_EQ(progress(), std::vector<Json>{"end"});
  EXPECT_TRUE(tree(temp()).empty());
}

TEST_F(UpdateDownload, TimeLimitCoversTheBodyWhileBytesStillArrive) {
  register_commands();
  publish("0.2.0", kMsiPackage);
  // Thirty pieces with 100 ms pauses take about 3 seconds. The 800 ms limit must cut that short
  // although data keeps flowing, and the 2500 ms bound below lies under the full duration, so a
  // limit that only watched for silence would fail.
  package_pieces = 30;
  package_pause = std::chrono::milliseconds(100);
  auto rid = offer_rid();
  auto started_at = std::chrono::steady_clock::now();
  auto answer = invoke("hub_update_download_and_install",
                       {{"rid", rid}, {"onEvent", {{"__channel__", 1}}}, {"timeout", 800}});
  EXPECT_LT(std::chrono::steady_clock::now() - started_at, std::chrono::milliseconds(2500));
  EXPECT_EQ(answer.error,
            "request or response body error for url (" + server.url("/package") + ")");
  auto messages = progress();
  // Three is the least that shows a broken transfer: Started, one Progress, end.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front()["event"], "Started");
  EXPECT_EQ(messages[messages.size() - 2]["event"], "Progress");  // no Finished
  EXPECT_LT(sum_of_pieces(messages), kMsiPackage.size());
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(tree(temp()).empty());
}

TEST_F(UpdateDownload, DownloadAndInstallStartsWindowsInstallerThenExits) {
  register_commands();
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "pre-hashed signature");
    publish("0.2.0", kMsiPackage, nullptr, legacy);
    auto answer =
        invoke("hub_update_download_and_install",
               {{"rid", offer_rid()}, {"onEvent", {{"__channel__", 1}}}, {"timeout", 120000}});
    ASSERT_TRUE(answer.ok) << answer.error;
    auto entries = tree(temp());
    // The listing is sorted and holds a folder and the file inside it. The folder's path is a
    // prefix of the file's, so it comes first and entries[1] is the installer.
    ASSERT_EQ(entries.size(), 2u);
    auto installer = temp() / entries[1];
    EXPECT_EQ(installer.filename(), "Halvane Hub-0.2.0-installer.msi");
    EXPECT_EQ(read_file(installer), kMsiPackage);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, "msiexec.exe");
    // The installer path is in quotes because the file name contains a space, and it is given in
    // Windows form.
    EXPECT_EQ(started[0].second,
              "/i \"" + platform::native_to_windows_path(installer) +
                  "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
    EXPECT_EQ(exits, std::vector<int>{0});
    // The second round expects exactly one start, one exit and two entries again, so the records
    // are cleared and the folder is emptied and made anew.
    started.clear();
    exits.clear();
    std::filesystem::remove_all(temp());
    std::filesystem::create_directory(temp());
  }
}

TEST_F(UpdateDownload, InstallTakesBothHandles) {
  register_commands();
  publish("0.2.0", kMsiPackage);
  auto rid = offer_rid();
  auto bytes = invoke("hub_update_download", {{"rid", rid}, {"onEvent", {{"__channel__", 1}}}});
  ASSERT_TRUE(bytes.ok) << bytes.error;
  // Handles carry a kind. A bytes handle is refused where an offer belongs and the other way
  // round, and neither mistake may start a program.
  EXPECT_EQ(
      invoke("hub_update_install", {{"updateRid", bytes.value}, {"bytesRid", bytes.value}}).error,
      "handle " + bytes.value.dump() + " is not an update offer");
  EXPECT_EQ(invoke("hub_update_install", {{"updateRid", rid}, {"bytesRid", rid}}).error,
            "handle " + std::to_string(rid) + " is not a downloaded update");
  EXPECT_TRUE(started.empty());

  auto installed = invoke("hub_update_install", {{"updateRid", rid}, {"bytesRid", bytes.value}});
  ASSERT_TRUE(installed.ok) << installed.error;
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(exits, std::vector<int>{0});
  // Once the bytes handle is closed, the same install call must fail, although the offer handle is
  // still the same.
  EXPECT_TRUE(invoke("close_handle", {{"rid", bytes.value}}).ok);
  EXPECT_EQ(invoke("hub_update_install", {{"updateRid", rid}, {"bytesRid", bytes.value}}).error,
            "handle " + bytes.value.dump() + " is not a downloaded update");
}

TEST_F(UpdateDownload, AHandleAboveThirtyTwoBitsNamesNoOtherHandle) {
  register_commands();
  publish("0.2.0", kMsiPackage);
  auto rid = offer_rid();
  auto bytes = invoke("hub_update_download", {{"rid", rid}, {"onEvent", {{"__channel__", 1}}}});
  ASSERT_TRUE(bytes.ok) << bytes.error;
  // Adding 2^32 keeps the low 32 bits: handle 5 would become 4294967301, which cut to 32 bits is 5
  // again. Code that narrows the number would hit the near handle, so each row expects the full
  // far number in its error.
  const std::uint64_t wrap = std::uint64_t{1} << 32;
  const std::uint64_t far_offer = rid + wrap;
  const std::uint64_t far_bytes = bytes.value.get<std::uint64_t>() + wrap;
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"hub_update_download",
       {{"rid", far_offer}, {"onEvent", {{"__channel__", 2}}}},
       "handle " + std::to_string(far_offer) + " is not an update offer"},
      {"hub_update_download_and_install",
       {{"rid", far_offer}, {"onEvent", {{"__channel__", 3}}}},
       "handle " + std::to_string(far_offer) + " is not an update offer"},
      {"hub_update_install",
       {{"updateRid", far_offer}, {"bytesRid", bytes.value}},
       "handle " + std::to_string(far_offer) + " is not an update offer"},
      {"hub_update_install",
       {{"updateRid", rid}, {"bytesRid", far_bytes}},
       "handle " + std::to_string(far_bytes) + " is not a downloaded update"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke(c.command, c.args).error, c.error) << c.args.dump();
  }
  EXPECT_TRUE(started.empty());
  // Closing the far handle leaves the near one in place.
  EXPECT_TRUE(invoke("close_handle", {{"rid", far_bytes}}).ok);
  // Closing a number that names no handle still counts as success. This install then shows that
  // both near handles survived.
  EXPECT_TRUE(invoke("hub_update_install", {{"updateRid", rid}, {"bytesRid", bytes.value}}).ok);
}

TEST_F(UpdateDownload, RefusedSignatureComesAfterFinishedAndLeavesNothing) {
  register_commands();
  // The second key pair goes into the parent of temp(), because the rows below require temp()
  // itself to stay empty.
  auto other = MinisignKey::make(temp().parent_path(), "other");
  struct Case {
    std::string name;
    // The set-up is stored as a function and run at the start of its own row, since all rows
    // change the same published package and manifest.
    std::function<void()> arrange;
    std::string error_part;
  };
  const Case cases[] = {
      {"signed with another key", [&] { publish("0.2.0", kMsiPackage, &other); }, "another key"},
      {"package changed after signing",
       [&] {
         // publish signs the original bytes, and the extra character is added only afterwards, so
         // the signature no longer fits what the server sends.
         publish("0.2.0", kMsiPackage);
         std::scoped_lock lock(mutex);
         package = kMsiPackage + "!";
       },
       "does not match the package"},
      {"signature that is not Base64",
       [&] {
         publish("0.2.0", kMsiPackage);
         std::scoped_lock lock(mutex);
         auto manifest = Json::parse(manifest_body);
         // Only the -msi entry is changed, the one an MSI-installed Hub looks up. The space and
         // the exclamation mark lie outside the Base64 alphabet.
         manifest["platforms"]["windows-x86_64-msi"]["signature"] = "not base64!";
         manifest_body = manifest.dump();
       },
       "not valid Base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    sink->events.clear();
    auto answer = invoke("hub_update_download_and_install",
                         {{"rid", offer_rid()}, {"onEvent", {{"__channel__", 1}}}});
    ASSERT_FALSE(answer.ok);
    EXPECT_NE(answer.error.find(c.error_part), std::string::npos) << answer.error;
    auto messages = progress();
    ASSERT_GE(messages.size(), 2u);
    // The signature is judged only after the whole body has arrived, so Finished does not mean
    // that the update was accepted.
    EXPECT_EQ(messages[messages.size() - 2], (Json{{"event", "Finished"}}));
    EXPECT_TRUE(tree(temp()).empty());
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(exits.empty());
  }
}

}  // namespace
}  // namespace hub::testing
