// The connection check's servers for hubctl.exe under Wine (a Linux program; Wine processes
// reach it on loopback): a trusted authority's certificates good, expired, early and for
// another name; a re-signing gateway and a proxy that asks for a password; a captive portal;
// a refused port. Servers are named "localhost", as Wine's TLS matches no IP-address
// names; the proxies keep their address, having no certificate of their own to match.
// Usage: diagnose_fixture_servers FOLDER; FOLDER/servers.json appears once all listen.
// Ends on SIGTERM.
#include <signal.h>

#include <fstream>

#include "test_authority.h"
#include "test_proxy.h"

using namespace hub::testing;

namespace {

std::string serve(std::unique_ptr<HttpsServer>& server, const TestCertificates& files) {
  server = std::make_unique<HttpsServer>(files);
  server->routes().Get("/.*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"version\":\"0.1.9\"}", "application/json");
  });
  server->start();
  return "https://localhost:" + std::to_string(server->port()) + "/hub/latest.json";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::filesystem::path folder = argv[1];
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  TestAuthority trusted(folder / "trusted", "Halvane Test Root", KeyKind::Rsa);
  TestAuthority gateway(folder / "gateway", "Example Web Gateway CA", KeyKind::Rsa);
  std::unique_ptr<HttpsServer> good, expired, early, elsewhere;
  std::string names = "DNS:localhost";
  std::string good_url = serve(good, trusted.issue("good", names, 0, 2));
  std::string expired_url = serve(expired, trusted.issue("expired", names, -10, -1));
  std::string early_url = serve(early, trusted.issue("early", names, 1, 10));
  std::string elsewhere_url =
      serve(elsewhere, trusted.issue("elsewhere", "DNS:elsewhere.example", 0, 2));
  TestProxy intercepting(ProxyMode::Intercept, gateway.issue("gateway", names, 0, 2));
  TestProxy asking(ProxyMode::AskForPassword);

  httplib::Server portal;
  portal.Get("/.*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!DOCTYPE html><html><head><title>Guest Wi-Fi Sign-In</title></head></html>",
                    "text/html; charset=utf-8");
  });
  int portal_port = portal.bind_to_any_port("127.0.0.1");
  std::thread portal_thread([&] { portal.listen_after_bind(); });
  while (!portal.is_running()) std::this_thread::yield();
  int refused_port = 0;
  int bound = loopback_socket(&refused_port);  // bound, never listening

  {
    std::ofstream out(folder / "servers.json.part");
    out << "{\"trustedCa\":\"" << trusted.ca_path().string() << "\",\"good\":\"" << good_url
        << "\",\"expired\":\"" << expired_url << "\",\"early\":\"" << early_url
        << "\",\"elsewhere\":\"" << elsewhere_url << "\",\"gatewayProxy\":\"" << intercepting.url()
        << "\",\"passwordProxy\":\"" << asking.url()
        << "\",\"portal\":\"http://localhost:" << portal_port
        << "/releases/manifest\",\"refused\":\"http://localhost:" << refused_port << "/\"}\n";
  }
  std::filesystem::rename(folder / "servers.json.part", folder / "servers.json");
  int signal = 0;
  sigwait(&ending, &signal);
  portal.stop();
  portal_thread.join();
  ::close(bound);
  return 0;
}
