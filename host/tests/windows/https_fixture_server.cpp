// A Linux HTTPS server for the Windows tests' WinHTTP exchanges (Wine processes reach it on
// loopback). Usage: https_fixture_server CERT KEY PORT_FILE; the port file appears once the
// server listens. Ends on SIGTERM.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// 300 000 bytes that are not all alike, so a piece out of place shows.
std::string file_body() {
  std::string body(300000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) % 251);
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  httplib::SSLServer server(argv[1], argv[2]);
  static const std::string body = file_body();
  server.Get("/file", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/octet-stream");
  });
  server.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/file", 302);
  });
  server.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/loop", 302);
  });
  server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("ftp://localhost/file", 302);
  });
  // Promises 1000 bytes, sends 10, then closes the connection.
  server.Get("/cut-short", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(1000, "application/octet-stream",
                                  [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset > 0) return false;
                                    sink.write("0123456789", 10);
                                    return true;
                                  });
  });
  // Sends its head and one byte, then nothing for a minute.
  server.Get("/stall", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(1000, "application/octet-stream",
                                  [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset > 0) {
                                      std::this_thread::sleep_for(std::chrono::seconds(60));
                                      return false;
                                    }
                                    sink.write("x", 1);
                                    return true;
                                  });
  });
  // Statuses whose phrase the client takes from its own table, whatever the server sends.
  server.Get("/teapot", [](const httplib::Request&, httplib::Response& response) {
    response.status = 418;
  });
  server.Get("/unregistered", [](const httplib::Request&, httplib::Response& response) {
    response.status = 299;
  });
  // Answers only after a minute.
  server.Get("/slow-head", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    response.set_content("late", "text/plain");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::string part = std::string(argv[3]) + ".part";
  std::ofstream(part) << port << "\n";
  std::filesystem::rename(part, argv[3]);
  return server.listen_after_bind() ? 0 : 1;
}
