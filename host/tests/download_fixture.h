/*
 * Serves one repeatable body from a local HTTPS server and gives tests the means to follow a
 * download of it. The fixture describes that body as a release, with its true digest, both as a
 * struct and as the JSON a command takes. ProgressLog collects channel messages, while Gate lets
 * test and request handler wait for each other across threads; both guard their state with a
 * mutex. Certificates are made once per suite, but server, home folder and environment belong to
 * each test.
 */
#pragma once

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/channel.h"
#include "https_test_server.h"
#include "records/records.h"
#include "scoped_env.h"

// A download host on loopback, a home folder of the test's own, and a release to fetch.
namespace hub::testing {

// Calls OpenSSL directly, so expected digests do not come from the hasher under test. Each byte
// gives two lower-case digits, high half first: 0x3f becomes "3f".
inline std::string hex_sha256(const std::string& bytes) {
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

// Progress messages as they arrive; tests wait on what they expect, never on time.
class ProgressLog final : public ChannelSink {
 public:
  // The channel number is dropped, so one log should serve one channel.
  void channel_message(std::uint64_t, std::uint64_t index, Json message) override {
    std::scoped_lock lock(mutex_);
    entries_.push_back({{"index", index}, {"message", std::move(message)}});
    changed_.notify_all();
  }
  void channel_end(std::uint64_t, std::uint64_t index) override {
    std::scoped_lock lock(mutex_);
    entries_.push_back({{"end", index}});
    changed_.notify_all();
  }
  // Returns a copy, which the caller can read without the lock while messages still arrive.
  std::vector<Json> entries() {
    std::scoped_lock lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> entries_;
};

// Something a request handler waits for, until the test says or the server stops.
class Gate {
 public:
  void open() {
    std::scoped_lock lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Wakes every 20 ms to look at stopping, because setting that flag does not notify this
  // condition variable.
  void wait(const std::atomic<bool>& stopping) {
    std::unique_lock lock(mutex_);
    while (!open_ && !stopping) changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  bool is_open() {
    std::scoped_lock lock(mutex_);
    return open_;
  }
  // Has no time limit and does not look at stopping: use it only where a handler is sure to open
  // the gate.
  void wait_open() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class DownloadFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new TempDir;
    certificates_ = TestCertificates::make(pki_->path, "Downloads");
  }
  static void TearDownTestSuite() { delete pki_; }

  DownloadFixture() {
    // A fixed pattern that starts 0, 247, 238, so the digest is the same in each run.
    for (std::size_t i = 0; i < 300 * 1024; ++i)
      body_.push_back(static_cast<char>((i * 7919) >> 5));
  }

  // The digest is that of body_, whatever the route really sends; this is how a test gets a
  // mismatch.
  ProductRelease release(const std::string& path) const {
    return {.product_id = "varnel",
            .version = "1.0.13",
            .platform = "windows-x64",
            .url = server_.url(path),
            .sha256 = hex_sha256(body_),
            .installer_kind = "exe"};
  }
  // As the page sends it.
  Json release_json(const std::string& path) const {
    auto r = release(path);
    return {{"productId", r.product_id}, {"version", r.version},
            {"platform", r.platform},    {"url", r.url},
            {"sha256", r.sha256},        {"installerKind", r.installer_kind},
            {"channel", "stable"}};
  }
  std::filesystem::path folder() const { return home_.path / "Downloads" / "Halvane" / "Hub"; }

  static inline TempDir* pki_ = nullptr;
  static inline TestCertificates certificates_;

  std::string body_;
  // The order counts: the variables take their values from home_ and certificates_, and the
  // server, declared last, goes first when the test ends.
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path.string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_.path / ".config").string()};
  ScopedEnv ca_env_{"HALVANE_HUB_EXTRA_CA_CERTS", certificates_.ca.string()};
  HttpsServer server_{certificates_};
};

}  // namespace hub::testing
