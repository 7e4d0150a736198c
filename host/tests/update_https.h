/*
 * Makes a throwaway CA and a server certificate with the openssl tool, then serves HTTPS with them
 * from a background thread. Add routes first, then call start(); url() has a real port only after
 * that.
 */
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "update_fixture.h"

// A real HTTPS server on loopback with a certificate from a CA made for the test; the Hub
// trusts that CA only through HALVANE_HUB_EXTRA_CA_CERTS.
namespace hub::testing {

struct TestCa {
  std::filesystem::path ca, certificate, key;

  static TestCa make(const std::filesystem::path& folder) {
    TestCa made{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    auto ca_key = folder / "ca.key";
    auto request = folder / "server.csr";
    auto extensions = folder / "server.ext";
    // Clients check the address they connect to against this name, so it must be the IP that
    // start() binds.
    write_file(extensions, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Hub Test CA'"
        " -keyout " + shell_quoted(ca_key) + " -out " + shell_quoted(made.ca));
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1'"
        " -keyout " + shell_quoted(made.key) + " -out " + shell_quoted(request));
    // Signs the server's request with the CA key, which makes the chain verify against ca.pem.
    run("openssl x509 -req -days 2 -in " + shell_quoted(request) + " -CA " + shell_quoted(made.ca) + " -CAkey " +
        shell_quoted(ca_key) + " -CAcreateserial -extfile " + shell_quoted(extensions) + " -out " + shell_quoted(made.certificate));
    return made;
  }
};

class HttpsServer {
 public:
  explicit HttpsServer(const TestCa& ca)
      : server_(std::make_unique<httplib::SSLServer>(ca.certificate.c_str(), ca.key.c_str())) {}
  ~HttpsServer() { stop(); }

  httplib::Server& routes() { return *server_; }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The port is bound before the thread starts, so it is already known; the wait below keeps a
    // quick stop() from coming before the server listens.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  void stop() {
    server_->stop();
    // The check lets stop() run twice, by hand and from the destructor.
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace hub::testing
