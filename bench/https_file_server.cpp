// A loopback HTTPS server for the download benchmark: serves one file, held in memory, at
// /file with its Content-Length, in 1 MiB writes. Prints its port, then serves until killed.
//   https_file_server CERT KEY FILE
#include <httplib.h>

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: https_file_server CERT KEY FILE\n";
    return 2;
  }
  std::ifstream input(argv[3], std::ios::binary | std::ios::ate);
  std::string body(static_cast<std::size_t>(input.tellg()), '\0');
  input.seekg(0);
  input.read(body.data(), static_cast<std::streamsize>(body.size()));
  httplib::SSLServer server(argv[1], argv[2]);
  server.Get("/file", [&body](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        body.size(), "application/octet-stream",
        [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          constexpr std::size_t kPiece = 1 << 20;
          return sink.write(body.data() + offset, std::min(length, kPiece));
        });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::cout << port << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
