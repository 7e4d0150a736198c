/*
 * Makes a CA and a server certificate signed by it with the openssl tool, then serves HTTPS with
 * them from a background thread. A test calls make, builds HttpsServer from the result, adds its
 * routes, calls start, and only then asks for url, since the port is chosen there. The stopping
 * flag is shared between stop and the handlers.
 */
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "scoped_env.h"

// Real HTTPS servers on loopback whose certificates come from a CA made for the test run;
// the Hub trusts such a CA only through HALVANE_HUB_EXTRA_CA_CERTS.
namespace hub::testing {

struct TestCertificates {
  std::filesystem::path ca;           // the CA's certificate (PEM)
  std::filesystem::path certificate;  // the server's, for 127.0.0.1
  std::filesystem::path key;

  // Made once per folder with the openssl tool.
  static TestCertificates make(const std::filesystem::path& folder, const std::string& name) {
    auto dir = folder / name;
    std::filesystem::create_directories(dir);
    TestCertificates made{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    // Quotes a path for the shell. It copes with spaces, but the path must hold no single quote
    // itself.
    auto q = [](const std::filesystem::path& path) { return "'" + path.string() + "'"; };
    write_file(dir / "server.ext",
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    run("openssl req -x509" + ec + "-days 2 -subj '/CN=" + name + " Test CA' -keyout " +
        q(dir / "ca.key") + " -out " + q(made.ca));
    run("openssl req" + ec + "-subj '/CN=127.0.0.1' -keyout " + q(made.key) + " -out " +
        q(dir / "server.csr"));
    run("openssl x509 -req -days 2 -in " + q(dir / "server.csr") + " -CA " + q(made.ca) +
        " -CAkey " + q(dir / "ca.key") + " -CAcreateserial -extfile " + q(dir / "server.ext") +
        " -out " + q(made.certificate));
    return made;
  }

 private:
  static void run(const std::string& command) {
    // The tool's output is thrown away, so the exception carries the command for running it by
    // hand.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("failed: " + command);
    }
  }
};

class HttpsServer {
 public:
  explicit HttpsServer(const TestCertificates& certificates)
      : server_(std::make_unique<httplib::SSLServer>(certificates.certificate.c_str(),
                                                     certificates.key.c_str())) {}
  // Destroying a thread that is still joinable would end the whole process.
  ~HttpsServer() { stop(); }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  httplib::Server& routes() { return *server_; }

  void start() {
    server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests;
      // Unhandled passes the request on to its route, so this only counts, including requests that
      // no route matches.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Binding before the thread starts means the port is known as soon as start returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Handlers that wait watch `stopping` so that the server can end.
  void stop() {
    // Set before the join, which waits for running handlers. A second call is harmless because the
    // thread is no longer joinable.
    stopping = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

  std::atomic<bool> stopping{false};
  std::atomic<int> requests{0};

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace hub::testing
