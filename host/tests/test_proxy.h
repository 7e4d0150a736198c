#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "https_test_server.h"

// A forward proxy on loopback that either asks for a password or intercepts TLS with an
// authority of its own, as a company's inspecting gateway does.
namespace hub::testing {

enum class ProxyMode { AskForPassword, Intercept };

inline int loopback_socket(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

class TestProxy {
 public:
  TestProxy(ProxyMode mode, TestCertificates gateway = {}) : mode_(mode), gateway_(gateway) {
    listener_ = loopback_socket(&port_);
    ::listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestProxy() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stopping_) {
      pollfd watch{listener_, POLLIN, 0};
      if (::poll(&watch, 1, 50) <= 0) continue;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client >= 0) answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    if (mode_ == ProxyMode::AskForPassword) {
      send_text(client,
                "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                "realm=\"gateway\"\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    send_text(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context, gateway_.certificate.c_str());
    SSL_CTX_use_PrivateKey_file(context, gateway_.key.c_str(), SSL_FILETYPE_PEM);
    SSL* tls = SSL_new(context);
    SSL_set_fd(tls, client);
    // The Hub refuses the gateway's certificate, so the handshake ends here.
    if (SSL_accept(tls) == 1) {
      SSL_read(tls, buffer, sizeof buffer);
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
      SSL_write(tls, reply, sizeof reply - 1);
      SSL_shutdown(tls);
    }
    SSL_free(tls);
    SSL_CTX_free(context);
  }

  static void send_text(int client, const std::string& text) {
    ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
  }

  ProxyMode mode_;
  TestCertificates gateway_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A port that takes no connection: listening, with its queue already full, so that a new
// connection's first packet is dropped as a firewall would.
class FullListener {
 public:
  FullListener() {
    listener_ = loopback_socket(&port_);
    ::listen(listener_, 0);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The listener's queue length, as the kernel reports it for a listening socket.
    for (;;) {
      tcp_info info{};
      socklen_t length = sizeof info;
      ::getsockopt(listener_, IPPROTO_TCP, TCP_INFO, &info, &length);
      if (info.tcpi_unacked >= 1) break;
      std::this_thread::yield();
    }
  }
  ~FullListener() {
    ::close(filler_);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

}  // namespace hub::testing
