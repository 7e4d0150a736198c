// winsock2.h must come before windows.h, which engine.h takes in.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include "engine.h"

#include <map>
#include <mutex>
#include <thread>

namespace wv2double {
namespace {

// Held for a whole line, so that lines sent from different threads cannot mix on the socket.
std::mutex send_mutex;
SOCKET relay = INVALID_SOCKET;
std::map<long long, std::function<void(const Json&)>> waiting;  // environment's thread only
long long next_request = 1;

std::string relay_address() {
  wchar_t value[256];
  DWORD length = ::GetEnvironmentVariableW(L"HUB_WEBVIEW2_DOUBLE_RELAY", value, 256);
  // The call returns 0 when the variable is unset and the size needed when the value does not fit.
  // Both give an empty address, which leaves engine mode off.
  return length > 0 && length < 256 ? utf8(value) : std::string();
}

void dispatch(const Json& line) {
  if (line.contains("reply")) {
    auto found = waiting.find(line["reply"].get<long long>());
    if (found == waiting.end()) return;
    // Moved out and erased before it runs, so the callback may itself call engine_request and
    // change the map. A reply whose id is not waiting is dropped above.
    auto answered = std::move(found->second);
    waiting.erase(found);
    answered(line);
    return;
  }
  engine_event(line);
}

// Lines from the relay go to the environment's thread, in the order they came.
void read_lines() {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const int got = ::recv(relay, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    // TCP keeps no line boundaries. If one read brings a whole line and half of the next, the
    // first is posted and the half stays in pending until the rest arrives.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      // With exceptions off, a malformed line parses to a discarded value, which is not an object
      // and so is skipped.
      Json line = Json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (line.is_object()) Session::get().post([line] { dispatch(line); });
    }
  }
  // Posted rather than reported here, so that it comes after the lines already queued and reads
  // `closed` on the environment's thread.
  Session::get().post([] {
    if (!Session::get().closed) Session::get().fault("engine", "the relay went away");
  });
}

}  // namespace

bool engine_mode() {
  static const bool on = !relay_address().empty();
  return on;
}

std::string engine_connect() {
  // A second environment in the same process shares the first one's connection and reader thread.
  if (relay != INVALID_SOCKET) return {};
  const std::string address = relay_address();
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return "HUB_WEBVIEW2_DOUBLE_RELAY is not host:port";
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return "WSAStartup failed";
  addrinfo hints{.ai_family = AF_INET, .ai_socktype = SOCK_STREAM, .ai_protocol = IPPROTO_TCP};
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.substr(0, colon).c_str(), address.substr(colon + 1).c_str(), &hints,
                    &found) != 0) {
    return "the relay's address does not resolve: " + address;
  }
  SOCKET connected = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  const bool ok = connected != INVALID_SOCKET &&
                  ::connect(connected, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
  ::freeaddrinfo(found);
  if (!ok) {
    if (connected != INVALID_SOCKET) ::closesocket(connected);
    return "the relay does not answer at " + address;
  }
  // Small lines, each waited on by the browser: no batching.
  BOOL no_delay = TRUE;
  ::setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
               sizeof no_delay);
  // Set before the reader thread starts and before the hello, since both use it; engine_send drops
  // its line while it is INVALID_SOCKET.
  relay = connected;
  std::thread(read_lines).detach();
  engine_send({{"op", "hello"}, {"process", Session::get().process_index()}});
  return {};
}

void engine_send(Json message) {
  // Invalid UTF-8 is replaced instead of throwing. The compact dump escapes newlines inside
  // strings, so the one added here is the only one and ends the line.
  const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::lock_guard lock(send_mutex);
  if (relay == INVALID_SOCKET) return;
  // send may take only part of the text, so the loop goes on from what was accepted. On an error
  // the rest of the line is given up without a report.
  for (std::size_t sent = 0; sent < text.size();) {
    const int put = ::send(relay, text.data() + sent, static_cast<int>(text.size() - sent), 0);
    if (put <= 0) return;
    sent += static_cast<std::size_t>(put);
  }
}

void engine_request(Json message, std::function<void(const Json&)> answered) {
  const long long id = next_request++;
  // Registered before the line is sent, so the reply cannot come in ahead of its callback.
  waiting[id] = std::move(answered);
  message["id"] = id;
  engine_send(std::move(message));
}

}  // namespace wv2double
