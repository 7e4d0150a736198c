/*
 * Gives a test its own temporary directory, certificates, signing key, HTTPS server, command table
 * and window, wired together in the constructor. A test adjusts the public-facing fields, calls
 * register_commands, and sends commands through the dispatcher, which hands back one answer per
 * call. The server's handlers run on other threads and share the manifest, the package and the
 * request logs with the test, so these are guarded by one mutex. Progress events go to a separate
 * sink with a mutex of its own.
 */
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include "archive/zip_reader.h"
#include "bridge/dispatcher.h"
#include "commands/app_commands.h"
#include "crypto/minisign.h"
#include "https_test_server.h"
#include "net/curl_fetcher.h"
#include "test_support.h"
#include "update/commands.h"
#include "update_fixture.h"

// The update commands as the page reaches them (dispatcher, handles, progress channel), against
// a real HTTPS update endpoint and package host. Only the installer start and the process exit
// are recorded instead of happening.
namespace hub::testing {

class UpdateHarness : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, not the order written here: the
  // directory must exist before the certificates and key are made in it, and the certificates
  // before the server takes them.
  UpdateHarness()
      : ca_(TestCertificates::make(dir_.path, "update")),
        extra_ca_("HALVANE_HUB_EXTRA_CA_CERTS", ca_.ca.string()),
        tmpdir_("TMPDIR", (dir_.path / "tmp").string()),
        systemroot_("SYSTEMROOT", std::nullopt),
        key(MinisignKey::make(dir_.path, "update")),
        server(ca_) {
    // TMPDIR already names this directory, so it has to exist before anything tries to write a
    // temporary file there.
    std::filesystem::create_directory(temp());
    server.routes().Get("/hub/latest.json",
                        [this](const httplib::Request& request, httplib::Response& response) {
                          std::scoped_lock lock(mutex);
                          // Recorded whatever the status, so requests that end in an error can be
                          // counted too.
                          manifest_requests.push_back(request.headers);
                          response.status = manifest_status;
                          if (!manifest_body.empty())
                            response.set_content(manifest_body, "application/json");
                        });
    server.routes().Get("/package", [this](const httplib::Request& request,
                                           httplib::Response& response) {
      std::scoped_lock lock(mutex);
      package_requests.push_back(request.headers);
      response.status = package_status;
      if (package_status != 200) return;
      // The providers below run after this handler has returned and released the lock. They share
      // this copy, so a test may replace `package` while a download is still going.
      auto body = std::make_shared<std::string>(package);
      // Rounds up, so `package_pieces` is an upper bound and must not be zero. The 5008 bytes of
      // kMsiPackage in 4 pieces give 5008 / 4 + 1 = 1253, sent as three pieces of 1253 and one of
      // 1249.
      std::size_t piece = std::max<std::size_t>(1, body->size() / package_pieces + 1);
      auto pause = package_pause;
      if (body->empty()) {
        response.set_content("", "application/octet-stream");
      } else if (package_chunked) {
        // A chunked response has no Content-Length, so the client cannot know the total in
        // advance.
        response.set_chunked_content_provider(
            "application/octet-stream",
            [body, piece, pause](std::size_t offset, httplib::DataSink& sink) {
              // With no length announced, done() is what ends the response; the offset counts the
              // bytes already sent.
              if (offset >= body->size()) {
                sink.done();
                return true;
              }
              std::this_thread::sleep_for(pause);
              return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
            });
      } else {
        // Here the length is announced and the server stops asking once it is reached. `length` is
        // what remains, which keeps the last piece inside the body.
        response.set_content_provider(
            body->size(), "application/octet-stream",
            [body, piece, pause](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              std::this_thread::sleep_for(pause);
              return sink.write(body->data() + offset, std::min(piece, length));
            });
      }
    });
    // The wanted status is part of the URL, so /status/404 answers 404 with no body. It touches no
    // shared field and needs no lock.
    server.routes().Get(R"(/status/(\d+))",
                        [](const httplib::Request& request, httplib::Response& response) {
                          response.status = std::stoi(request.matches[1]);
                        });
    server.routes().Get("/slow", [](const httplib::Request&, httplib::Response& response) {
      // Has to stay well above the time limit that the slow endpoint test allows for a whole
      // check.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      response.set_content("{}", "application/json");
    });
    server.start();

    window->label = "main";
    window->capability = {"hub_update_check", "hub_update_download", "hub_update_install",
                          "hub_update_download_and_install", "close_handle"};
    window->channels = sink;
  }

  // Registers the commands; call after choosing settings (endpoints default to this server).
  void register_commands() {
    // Only empty settings are filled in, so a test that wants no endpoints at all cannot register
    // through here.
    if (settings.endpoints.empty()) settings.endpoints = {server.url("/hub/latest.json")};
    if (settings.pubkey.empty()) settings.pubkey = key.pubkey();
    auto ports = update::system_update_ports(make_curl_fetcher(), crypto::verify_minisign,
                                             archive::unzip_into);
    ports.start_installer = [this](const std::string& program, const std::string& parameters) {
      std::scoped_lock lock(mutex);
      started.emplace_back(program, parameters);
      return std::intptr_t{42};
    };
    // Unlike a real exit this returns, so the code after the call goes on running in tests.
    ports.exit_process = [this](int status) {
      std::scoped_lock lock(mutex);
      exits.push_back(status);
    };
    ports.hub_arguments = [] { return std::vector<std::string>{}; };
    ports.installer_kind = installer_kind;
    // A failed ASSERT_ leaves only this function; the calling test carries on.
    ASSERT_TRUE(register_app_commands(table));
    auto registered = update::register_update_commands(table, settings, ports);
    ASSERT_TRUE(registered) << registered.error().message();
  }

  // Serves `bytes` as the package and a manifest offering it, signed with `signer`.
  void publish(const std::string& version, const std::string& bytes,
               const MinisignKey* signer = nullptr, bool legacy = false) {
    // The key signs a file on disk, so the bytes are written out first.
    auto file = dir_.path / "package.bin";
    write_file(file, bytes);
    // Without a signer the fixture's own key is used, whose public half register_commands
    // configures by default. Another signer gives a signature that this public key does not
    // verify.
    auto signature = base64((signer ? *signer : key).sign(file, legacy));
    // Package and manifest change under one lock, so no request sees the new manifest while the
    // old package is still served. Changing `package` afterwards leaves a signature that no longer
    // fits it.
    std::scoped_lock lock(mutex);
    package = bytes;
    manifest_status = 200;
    manifest_body =
        Json{{"version", version},
             {"notes", "Faster library refresh."},
             {"pub_date", "2026-12-01T09:30:00Z"},
             {"platforms",
              {{"windows-x86_64-msi", {{"url", server.url("/package")}, {"signature", signature}}},
               {"darwin-universal",
                {{"url", "https://elsewhere.test/p.app.tar.gz"}, {"signature", "x"}}}}}}
            .dump();
  }

  Answer invoke(const std::string& name, Json args = Json::object()) {
    return call(dispatcher, window, name, std::move(args));
  }

  // Checks and answers the offer's handle, failing the test when nothing is offered.
  std::uint64_t offer_rid() {
    auto offer = invoke("hub_update_check", {{"timeout", 7000}});
    EXPECT_TRUE(offer.ok) << offer.error;
    EXPECT_TRUE(offer.value.is_object()) << offer.value.dump();
    // ASSERT_ cannot be used in a function that returns a value, so a failed check is noted and 0
    // is returned.
    return offer.value.is_object() ? offer.value["rid"].get<std::uint64_t>() : 0;
  }

  // The progress messages sent so far ("end" for the end marker), in sending order.
  std::vector<Json> progress() {
    std::scoped_lock lock(sink->mutex);
    std::vector<Json> messages;
    for (const auto& event : sink->events) {
      messages.push_back(event.contains("end") ? Json("end") : event["message"]);
    }
    return messages;
  }

  std::filesystem::path temp() const { return dir_.path / "tmp"; }

 private:
  TempDir dir_;
  TestCertificates ca_;
  ScopedEnv extra_ca_, tmpdir_, systemroot_;

 protected:
  MinisignKey key;
  HttpsServer server;
  std::mutex mutex;
  // Until publish or the test itself changes this, a check finds no manifest.
  int manifest_status = 404;
  std::string manifest_body;
  std::vector<httplib::Headers> manifest_requests;
  int package_status = 200;
  std::string package;
  std::size_t package_pieces = 4;
  bool package_chunked = false;
  // Slept before each piece, so 20 ms with a package sent in four pieces adds about 80 ms.
  std::chrono::milliseconds package_pause{0};
  std::vector<httplib::Headers> package_requests;

  update::UpdateSettings settings;
  update::InstallerKind installer_kind = update::InstallerKind::Msi;
  CommandTable table;
  WorkerPool workers{2};
  // Declared after the table and the pool it is built from, so it is also destroyed before them.
  Dispatcher dispatcher{table, workers};
  std::shared_ptr<WindowContext> window = std::make_shared<WindowContext>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::vector<std::pair<std::string, std::string>> started;
  std::vector<int> exits;
};

// Inline, so several test files can include this header and still share one definition.
inline const std::string kMsiPackage =
    std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(5000, 'm');

}  // namespace hub::testing
