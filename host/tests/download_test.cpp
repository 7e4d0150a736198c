/*
 * Downloads installers from a local HTTPS server and checks which bytes reach the disk, under
 * which name, and which error text comes back. The fixture serves one generated body under /files/
 * and adds routes that redirect, fail, break off or stall. download() builds a fetcher and passes
 * it to download_installer; error_of() reduces the result to a text. HOME points into a temporary
 * folder, so saved files land under folder(), and the server's request count shows whether a
 * refusal came before any network use. The file name rules are tested on their own, without a
 * server.
 */
#include "products/download.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <filesystem>

#include "crypto/sha256.h"
#include "https_test_server.h"
#include "hubctl_run.h"
#include "net/curl_fetcher.h"
#include "scoped_env.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
using testing::HttpsServer;
using testing::TestCertificates;

// Hashes the whole text in one call, apart from the make_sha256 object the download uses, so the
// expected digest does not come from the code under test. Lower case, high half of the byte first:
// 0x3f gives "3", then "f".
std::string hex_sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  for (unsigned char byte : digest) {
    constexpr char kHex[] = "0123456789abcdef";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.push_back(entry.path().filename());
  return names;
}

class DownloadTest : public ::testing::Test {
 protected:
  // Runs before any fixture object is built: ca_env_ and server_ take trusted_ in their
  // initialisers and would otherwise get an empty one.
  static void SetUpTestSuite() {
    pki_ = new testing::TempDir;
    trusted_ = TestCertificates::make(pki_->path, "Trusted");
    other_ = TestCertificates::make(pki_->path, "Other");
  }
  static void TearDownTestSuite() { delete pki_; }

  void SetUp() override {
    for (std::size_t i = 0; i < 300 * 1024; ++i)
      body_.push_back(static_cast<char>((i * 7919) >> 5));
    auto& routes = server_.routes();
    // Any name under /files/ returns the same bytes, so a saved file's name can only have come
    // from an address.
    routes.Get(R"(/files/.*)", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(body_, "application/octet-stream");
    });
    auto redirect = [&routes](const std::string& from, const std::string& to) {
      routes.Get(from, [to](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(to, 302);
      });
    };
    redirect("/redirect", "/files/Varnel.exe");
    redirect("/loop", "/loop");
    redirect("/to-missing", "/missing");
    redirect("/to-ftp", "ftp://127.0.0.1:21/Varnel.exe");
    routes.Get("/missing",
               [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    routes.Get("/broken",
               [](const httplib::Request&, httplib::Response& response) { response.status = 500; });
    routes.Get("/truncated", [this](const httplib::Request&, httplib::Response& response) {
      // Announces the full 307,200 bytes, sends 5,000 at offset 0 and returns false when asked to
      // go on from there, so the connection ends with the body short of its announced length.
      response.set_content_provider(
          body_.size(), "application/octet-stream",
          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;
            sink.write(body_.data(), 5000);
            return true;
          });
    });
    routes.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(1000, "application/octet-stream",
                                    [this](std::size_t, std::size_t, httplib::DataSink&) {
                                      // Sends none of the 1,000 announced bytes. Watching stopping
                                      // lets the handler end with the server; one that looped on
                                      // would hold up the shutdown.
                                      while (!server_.stopping)
                                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                      return false;
                                    });
    });
    server_.start();
  }

  ProductRelease release(std::string sha256) {
    return {.product_id = "varnel",
            .version = "1.0.13",
            .platform = "windows-x64",
            .url = server_.url("/files/varnel/Varnel_v1.0.13_setup.exe"),
            .sha256 = std::move(sha256),
            .installer_kind = "exe"};
  }

  // Reads the options from the environment at each call, which is what lets a test swap the extra
  // CA file between two downloads.
  ErrorOr<DownloadedInstaller> download(const ProductRelease& release,
                                        const std::optional<std::string>& url,
                                        std::chrono::seconds stall = std::chrono::seconds(60)) {
    auto options = CurlFetcherOptions::from_environment();
    options.stall_limit = stall;
    InstallerDownloadServices services{std::make_shared<CurlFetcher>(options), make_sha256};
    return download_installer(release, url, services);
  }

  // On success it gives a text that no expected error equals, so an unwanted download shows up as
  // a plain mismatch.
  std::string error_of(const ProductRelease& release, const std::optional<std::string>& url) {
    auto result = download(release, url);
    return result ? "(downloaded)" : result.error().message();
  }

  fs::path folder() const { return home_.path / "Downloads" / "Halvane" / "Hub"; }

  static inline testing::TempDir* pki_ = nullptr;
  static inline TestCertificates trusted_, other_;

  // Order matters: home_ stands before the variables that use its path, and server_ comes last so
  // that it is destroyed first, while the body_ its handlers read still exists.
  std::string body_;
  testing::TempDir home_;
  testing::ScopedEnv home_env_{"HOME", home_.path.string()};
  testing::ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_.path / ".config").string()};
  testing::ScopedEnv ca_env_{"HALVANE_HUB_EXTRA_CA_CERTS", trusted_.ca.string()};
  HttpsServer server_{trusted_};
};

TEST_F(DownloadTest, VerifiedBytesReplaceTheFileNamedByTheReleaseUrl) {
  auto name = folder() / "Varnel_v1.0.13_setup.exe";
  testing::write_file(name, "an older download");
  auto digest = hex_sha256(body_);

  // The page's signed address is used, trimmed; the name still comes from the release.
  auto saved =
      download(release(upper(digest)), " \t" + server_.url("/files/signed?token=abc") + "\n");
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->path, name.string());
  // The release gave this digest in upper case: case is ignored in the comparison, and the answer
  // is in lower case.
  EXPECT_EQ(saved->sha256, digest);
  EXPECT_EQ(saved->size_bytes, body_.size());
  EXPECT_EQ(testing::read_file(name), body_);
  EXPECT_EQ(listing(folder()), std::vector<std::string>{"Varnel_v1.0.13_setup.exe"});

  // No address from the page: the release's own, here through a redirect.
  auto via_redirect = release(digest);
  via_redirect.url = server_.url("/redirect");
  auto again = download(via_redirect, std::nullopt);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->path, (folder() / "redirect").string());
  EXPECT_EQ(testing::read_file(folder() / "redirect"), body_);
  EXPECT_EQ(server_.requests, 3);
}

TEST_F(DownloadTest, MismatchWritesNothingAndKeepsAnExistingFile) {
  auto digest = hex_sha256(body_);
  auto wrong = hex_sha256("something else");
  EXPECT_EQ(error_of(release(wrong), std::nullopt),
            "Checksum mismatch for varnel 1.0.13. Expected " + wrong + ", got " + digest);
  EXPECT_FALSE(fs::exists(folder()));

  auto name = folder() / "Varnel_v1.0.13_setup.exe";
  testing::write_file(name, "an older download");
  // Letter case is forgiven but spaces are not: the leading space makes the right digest a
  // mismatch, and the text shows it as two spaces after "Expected".
  EXPECT_EQ(error_of(release(" " + digest), std::nullopt),
            "Checksum mismatch for varnel 1.0.13. Expected  " + digest + ", got " + digest);
  EXPECT_EQ(testing::read_file(name), "an older download");
  EXPECT_EQ(listing(folder()), std::vector<std::string>{"Varnel_v1.0.13_setup.exe"});
}

TEST_F(DownloadTest, RefusedBeforeAnyRequest) {
  const std::string https = "Installer downloads require a valid HTTPS URL";
  auto good = server_.url("/files/Varnel.exe");
  auto mac = release(hex_sha256(body_));
  mac.platform = "macos-universal";
  EXPECT_EQ(error_of(mac, good),
            "Release platform 'macos-universal' does not match this machine 'windows-x64'");
  struct Case {
    std::optional<std::string> download_url;
    std::string release_url;
  };
  // A blank address is refused and does not fall back to the good release address; a missing one
  // does, as the last case shows with a release address that lacks a slash. The scheme must be in
  // lower case. White space around an address is trimmed, but a control character inside it is
  // refused.
  const Case cases[] = {
      {"", good},
      {" \n ", good},
      {"HTTPS://127.0.0.1/x", good},
      {"http://127.0.0.1/x", good},
      {"https://127.0.0.1/a\tb", good},
      {"https://127.0.0.1/a\nb", good},
      {"https://127.0.0.1/a\x7f", good},
      {std::nullopt, "https:/127.0.0.1/"},
  };
  for (const auto& c : cases) {
    auto r = release(hex_sha256(body_));
    r.url = c.release_url;
    EXPECT_EQ(error_of(r, c.download_url), https) << c.download_url.value_or("(none)");
  }
  EXPECT_EQ(server_.requests, 0);
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(DownloadTest, FailuresCarryTheClientsTexts) {
  // Started and stopped at once to get an address whose port no longer has a listener; the address
  // is taken while the server still runs.
  HttpsServer closed(trusted_);
  closed.start();
  auto refused = closed.url("/Varnel.exe");
  closed.stop();
  struct Case {
    std::string address;
    std::string error;
  };
  const Case cases[] = {
      {server_.url("/missing"),
       "HTTP status client error (404 Not Found) for url (" + server_.url("/missing") + ")"},
      {server_.url("/to-missing"),
       "HTTP status client error (404 Not Found) for url (" + server_.url("/missing") + ")"},
      {server_.url("/broken"), "HTTP status server error (500 Internal Server Error) for url (" +
                                   server_.url("/broken") + ")"},
      {server_.url("/loop"), "error following redirect for url (" + server_.url("/loop") + ")"},
      {server_.url("/to-ftp"), "error following redirect for url (ftp://127.0.0.1:21/Varnel.exe)"},
      {server_.url("/truncated"),
       "request or response body error for url (" + server_.url("/truncated") + ")"},
      {refused, "error sending request for url (" + refused + ")"},
      // A signed address's token and any credentials never reach the text the page shows.
      {refused + "?account=demo&token=s3cret#part",
       "error sending request for url (" + refused + ")"},
      {server_.url("/missing?token=s3cret"),
       "HTTP status client error (404 Not Found) for url (" + server_.url("/missing") + ")"},
      {"https://user:pw@" + refused.substr(8), "error sending request for url (" + refused + ")"},
      {"https://", "builder error"},
      {"https://127.0.0.1:99999/", "builder error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(release(hex_sha256(body_)), c.address), c.error);
  }
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(DownloadTest, OnlyTrustedCertificatesAndExtraOnesAddUp) {
  auto address = server_.url("/files/Varnel.exe");
  auto sending = "error sending request for url (" + address + ")";
  {
    // Trusts a CA that did not sign the server's certificate. The failed handshake appears as a
    // sending error, the same text a closed port gives.
    testing::ScopedEnv unknown("HALVANE_HUB_EXTRA_CA_CERTS", other_.ca.string());
    EXPECT_EQ(error_of(release(hex_sha256(body_)), address), sending);
  }
  {
    testing::ScopedEnv none("HALVANE_HUB_EXTRA_CA_CERTS", std::nullopt);
    EXPECT_EQ(error_of(release(hex_sha256(body_)), address), sending);
  }
  auto both = home_.path / "both.pem";
  // The other CA stands first, so a loader that read just the first certificate of the file would
  // fail against server_. Both downloads below have to succeed, one for each CA.
  testing::write_file(both, testing::read_file(other_.ca) + testing::read_file(trusted_.ca));
  testing::ScopedEnv bundle("HALVANE_HUB_EXTRA_CA_CERTS", both.string());
  HttpsServer second(other_);
  second.routes().Get("/Varnel.exe", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(body_, "application/octet-stream");
  });
  second.start();
  EXPECT_TRUE(download(release(hex_sha256(body_)), address));
  EXPECT_TRUE(download(release(hex_sha256(body_)), second.url("/Varnel.exe")));
}

TEST_F(DownloadTest, StalledTransferEnds) {
  auto started = std::chrono::steady_clock::now();
  auto result =
      download(release(hex_sha256(body_)), server_.url("/stall"), std::chrono::seconds(1));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  // The headers did arrive, so this is a body error and not a sending error. The five-second bound
  // leaves slack over the one-second limit.
  EXPECT_EQ(result.error().message(),
            "request or response body error for url (" + server_.url("/stall") + ")");
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(DownloadTest, FolderAndWriteFailuresAreSystemTexts) {
  auto address = server_.url("/files/Varnel.exe");
  testing::write_file(home_.path / "Downloads", "a file where the folder should be");
  EXPECT_EQ(error_of(release(hex_sha256(body_)), address), "Not a directory (os error 20)");

  fs::remove(home_.path / "Downloads");
  // Now a folder holds the installer's own name, so putting the file in place fails with error 21;
  // the listing then shows that no partly saved file stays beside it.
  fs::create_directories(folder() / "Varnel_v1.0.13_setup.exe");
  EXPECT_EQ(error_of(release(hex_sha256(body_)), address), "Is a directory (os error 21)");
  EXPECT_EQ(listing(folder()), std::vector<std::string>{"Varnel_v1.0.13_setup.exe"});
}

TEST_F(DownloadTest, ThroughHubctl) {
  auto digest = hex_sha256(body_);
  // The address in here is not contacted; it gives the file name. channel, notes and a sizeBytes
  // that holds text are extra members, which the command ignores.
  Json release_json = {{"productId", "varnel"},
                       {"version", "1.0.13"},
                       {"platform", "windows-x64"},
                       {"url", "https://cdn.halvane.test/varnel/Varnel_v1.0.13_setup.exe"},
                       {"sha256", digest},
                       {"installerKind", "exe"},
                       {"channel", "stable"},
                       {"sizeBytes", "any value"},
                       {"notes", nullptr}};
  auto result = testing::run_hubctl(
      "download_installer", {{"release", release_json}, {"downloadUrl", server_.url("/files/x")}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto path = (folder() / "Varnel_v1.0.13_setup.exe").string();
  EXPECT_EQ(Json::parse(result.out),
            (Json{{"path", path}, {"sha256", digest}, {"sizeBytes", body_.size()}}));

  // Takes out a member the command needs. The refusal comes before the network is used, so the
  // request count stays at 1.
  release_json.erase("installerKind");
  auto refused = testing::run_hubctl(
      "download_installer", {{"release", release_json}, {"downloadUrl", server_.url("/files/x")}});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("invalid args `release` for command `download_installer`"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(server_.requests, 1);
}

TEST(InstallerFileName, KeptCharactersQueryAndFallback) {
  struct Case {
    std::string url;
    std::string name;
  };
  // The text after the last slash is taken first and the query cut after that, so "?sig=abc/def"
  // yields "def". Percent signs and backslashes are dropped, not decoded: "%20" leaves "20". When
  // nothing usable remains, as with "%%%~" or "..", the name is built from id, version and kind.
  const Case cases[] = {
      {"https://cdn.halvane.test/varnel/Varnel_v1.0.13_setup.exe", "Varnel_v1.0.13_setup.exe"},
      {"https://cdn.halvane.test/varnel/Varnel%20Setup.exe", "Varnel20Setup.exe"},
      {"https://cdn.halvane.test/varnel/Varnel_setup.exe?sig=abc/def", "def"},
      {"https://cdn.halvane.test/varnel/Varnel_setup.exe?sig=abc", "Varnel_setup.exe"},
      {"https://cdn.halvane.test/varnel/", "varnel-1.0.13.exe"},
      {"https://cdn.halvane.test/varnel/%%%~", "varnel-1.0.13.exe"},
      {"https://cdn.halvane.test/varnel/..", "varnel-1.0.13.exe"},
      {"https://cdn.halvane.test/..%2F..%2Fevil.exe", "..2F..2Fevil.exe"},
      {"https://cdn.halvane.test/a\\..\\..\\evil.exe", "a....evil.exe"},
      {"Setup.exe", "Setup.exe"},
  };
  for (const auto& c : cases) {
    ProductRelease release{
        .product_id = "varnel", .version = "1.0.13", .url = c.url, .installer_kind = "exe"};
    EXPECT_EQ(installer_file_name(release), c.name) << c.url;
  }
  // The built name is filtered in the same way: the spaces and the slash go, so "1.0/13" becomes
  // "1.013".
  ProductRelease odd{
      .product_id = "var nel", .version = "1.0/13", .url = "https://x/", .installer_kind = "e xe"};
  EXPECT_EQ(installer_file_name(odd), "varnel-1.013.exe");
}

}  // namespace
}  // namespace hub
