/*
 * Tries a list of addresses until one takes a TCP connection and, for a proxy, asks it for a
 * tunnel. connect_socket sets one deadline and one cancel event for all addresses; connect_one
 * makes a non-blocking connect, open_tunnel sends the CONNECT request on the same socket, and both
 * sleep in wait_for. Each Attempt closes its socket when its turn ends, so the caller gets the
 * outcome and not a connection.
 */
#include "net/windows/socket_connect.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <charconv>

#include "core/error.h"
#include "core/strings.h"
#include "net/windows/winsock_session.h"
#include "platform/windows/text.h"

namespace hub {
namespace {

using diagnose::Cause;
using Clock = std::chrono::steady_clock;
using platform::windows_impl::widen;

// What a proxy may say before the blank line that ends its answer.
constexpr std::size_t kMaxProxyAnswer = 8 * 1024;

// Closes the handle on each way out, including the early returns of connect_one. INVALID_SOCKET
// marks that none was opened.
struct Socket {
  SOCKET handle = INVALID_SOCKET;
  ~Socket() {
    if (handle != INVALID_SOCKET) ::closesocket(handle);
  }
};

struct Event {
  WSAEVENT handle = ::WSACreateEvent();
  ~Event() { ::WSACloseEvent(handle); }
};

enum class Wait { Ready, TimedOut, Cancelled, Failed };

// Waits for one of `events`, selected on the socket with `ready` beforehand, or the cancel
// event, until the deadline.
Wait wait_for(const Socket& socket, const Event& ready, const Event& cancelled, long events,
              Clock::time_point deadline, WSANETWORKEVENTS* happened) {
  for (;;) {
    // Cut down to whole milliseconds, so less than 1 ms left counts as timed out. It is computed
    // anew in each round, so wake-ups without a wanted event do not stretch the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Wait::TimedOut;
    WSAEVENT both[] = {ready.handle, cancelled.handle};
    DWORD woke =
        ::WSAWaitForMultipleEvents(2, both, FALSE, static_cast<DWORD>(left.count()), FALSE);
    if (woke == WSA_WAIT_TIMEOUT) return Wait::TimedOut;
    // When both are set the lower index is reported, so a finished socket event wins over a
    // cancel.
    if (woke == WSA_WAIT_EVENT_0 + 1) return Wait::Cancelled;
    if (woke != WSA_WAIT_EVENT_0) return Wait::Failed;
    // Reading the events also resets the ready event; without that the next round would wake at
    // once.
    if (::WSAEnumNetworkEvents(socket.handle, ready.handle, happened) != 0) return Wait::Failed;
    if ((happened->lNetworkEvents & events) != 0) return Wait::Ready;
  }
}

Cause connect_cause(int error) {
  switch (error) {
    case WSAECONNREFUSED:
      return Cause::Refused;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAEADDRNOTAVAIL:
      return Cause::Unreachable;
    case WSAETIMEDOUT:
      return Cause::TimedOut;
    default:
      return Cause::ConnectFailed;
  }
}

struct Attempt {
  SocketConnect result;
  Socket socket;
};

// Leaves the connected socket in the attempt for open_tunnel. The result starts as ConnectFailed,
// so the first early returns need to set the detail alone.
void connect_one(Attempt& attempt, const std::string& address, int port, Clock::time_point deadline,
                 const Event& cancelled) {
  auto& result = attempt.result;
  result.cause = Cause::ConnectFailed;
  sockaddr_storage target{};
  int length = sizeof target;
  std::wstring text = widen(address);
  // The text is read as IPv4 first and as IPv6 if that fails. The first try may have changed the
  // length, so it is set back to the full size before the second.
  if (::WSAStringToAddressW(text.data(), AF_INET, nullptr, reinterpret_cast<sockaddr*>(&target),
                            &length) != 0 &&
      (length = sizeof target,
       ::WSAStringToAddressW(text.data(), AF_INET6, nullptr, reinterpret_cast<sockaddr*>(&target),
                             &length) != 0)) {
    result.detail = concat(address, " is not an address.");
    return;
  }
  if (target.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(static_cast<u_short>(port));
  } else {
    reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(static_cast<u_short>(port));
  }
  auto& socket = attempt.socket;
  socket.handle = ::socket(target.ss_family, SOCK_STREAM, IPPROTO_TCP);
  u_long non_blocking = 1;
  if (socket.handle == INVALID_SOCKET ||
      ::ioctlsocket(socket.handle, FIONBIO, &non_blocking) != 0) {
    result.detail = Error::from_os(::WSAGetLastError()).message();
    return;
  }
  Event ready;
  // Selected before the connect starts, so that its end cannot be missed.
  WSANETWORKEVENTS happened{};
  if (::WSAEventSelect(socket.handle, ready.handle, FD_CONNECT) != 0) {
    result.detail = Error::from_os(::WSAGetLastError()).message();
    return;
  }
  int error = 0;
  if (::connect(socket.handle, reinterpret_cast<sockaddr*>(&target), length) != 0) {
    error = ::WSAGetLastError();
    // The usual answer of a non-blocking connect: still under way. The outcome comes later with
    // FD_CONNECT, whose own error code is 0 on success.
    if (error == WSAEWOULDBLOCK) {
      error = 0;
      switch (wait_for(socket, ready, cancelled, FD_CONNECT, deadline, &happened)) {
        case Wait::Ready:
          error = happened.iErrorCode[FD_CONNECT_BIT];
          break;
        case Wait::TimedOut:
          result.cause = Cause::TimedOut;
          result.detail = concat("Nothing answered from ", address, " port ", port, " in time.");
          return;
        case Wait::Cancelled:
          result.cause = Cause::Cancelled;
          result.detail = "The check was cancelled.";
          return;
        case Wait::Failed:
          error = ::WSAGetLastError();
          break;
      }
    }
  }
  if (error != 0) {
    result.cause = connect_cause(error);
    result.detail = concat("Could not connect to ", address, " port ", port, ": ",
                           Error::from_os(error).message());
    return;
  }
  result.cause = Cause::Connected;
  result.detail = concat("Connected to ", address, " port ", port, ".");
}

// Asks the proxy for a tunnel and reads its answer's status line.
void open_tunnel(Attempt& attempt, const std::string& to, Clock::time_point deadline,
                 const Event& cancelled) {
  auto& result = attempt.result;
  // For hub.example:443 the first line is CONNECT hub.example:443 HTTP/1.1, and the empty line
  // ends the request.
  std::string request = concat("CONNECT ", to, " HTTP/1.1\r\nHost: ", to, "\r\n\r\n");
  if (::send(attempt.socket.handle, request.data(), static_cast<int>(request.size()), 0) !=
      static_cast<int>(request.size())) {
    result.cause = Cause::ConnectFailed;
    result.detail = Error::from_os(::WSAGetLastError()).message();
    return;
  }
  std::string answer;
  Event ready;
  if (::WSAEventSelect(attempt.socket.handle, ready.handle, FD_READ | FD_CLOSE) != 0) {
    result.cause = Cause::ConnectFailed;
    result.detail = Error::from_os(::WSAGetLastError()).message();
    return;
  }
  while (answer.find("\r\n\r\n") == std::string::npos && answer.size() < kMaxProxyAnswer) {
    char buffer[1024];
    // Read first and wait only on WSAEWOULDBLOCK, so bytes that arrived already are not waited
    // for. The answer can come in pieces, and the search for the blank line runs over all of them.
    int got = ::recv(attempt.socket.handle, buffer, sizeof buffer, 0);
    if (got > 0) {
      answer.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // A closed connection or an error ends the loop but not the check: a status line received so
    // far still counts.
    if (got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) break;
    WSANETWORKEVENTS happened{};
    auto waited =
        wait_for(attempt.socket, ready, cancelled, FD_READ | FD_CLOSE, deadline, &happened);
    if (waited == Wait::Ready) continue;
    result.cause = waited == Wait::Cancelled  ? Cause::Cancelled
                   : waited == Wait::TimedOut ? Cause::TimedOut
                                              : Cause::NoAnswer;
    result.detail = waited == Wait::Cancelled ? "The check was cancelled."
                                              : "The proxy did not answer the tunnel request.";
    return;
  }
  int status = 0;
  if (answer.starts_with("HTTP/") && answer.find(' ') != std::string::npos) {
    // HTTP/1.1 407 Denied has its first space at 8, so the three characters from 9 on give 407.
    // Text that is no number leaves the status at 0, which counts as no answer.
    auto code = answer.substr(answer.find(' ') + 1, 3);
    std::from_chars(code.data(), code.data() + code.size(), status);
  }
  if (status == 0) {
    result.cause = Cause::NoAnswer;
    result.detail = "The proxy did not answer the tunnel request.";
    return;
  }
  result.status = status;
  std::string line = answer.substr(0, answer.find("\r\n"));
  if (status == 200) {
    // The cause stays Connected from connect_one; the detail is extended.
    result.detail = concat(result.detail, " The proxy opened a tunnel to ", to, ".");
    return;
  }
  result.cause = status == 407 ? Cause::ProxyAuthRequired : Cause::ProxyRefused;
  result.detail = concat("The proxy answered the tunnel request to ", to, " with \"",
                         line.substr(0, 200), "\".");
}

}  // namespace

SocketConnect connect_socket(const std::vector<std::string>& addresses, int port,
                             const std::optional<std::string>& tunnel_to,
                             std::chrono::milliseconds limit, const CancelFlag* cancel) {
  if (auto started = start_winsock(); !started) {
    return {.cause = Cause::ConnectFailed, .detail = started.error().message()};
  }
  // One deadline for the whole list: with a limit of 5000 ms and a refusal after 1000, the second
  // address has 4000 left.
  auto deadline = Clock::now() + limit;
  // Declared before the watch, so it is destroyed after it and the handle is still there as long
  // as the watch exists.
  Event cancelled;
  CancelFlag::Watch watch;
  if (cancel != nullptr) watch = cancel->watch([&cancelled] { ::WSASetEvent(cancelled.handle); });
  // Returned as it is when the list is empty.
  SocketConnect last{.cause = Cause::ConnectFailed, .detail = "The name has no address."};
  for (const auto& address : addresses) {
    Attempt attempt;
    connect_one(attempt, address, port, deadline, cancelled);
    if (attempt.result.cause == Cause::Connected && tunnel_to) {
      open_tunnel(attempt, *tunnel_to, deadline, cancelled);
    }
    // The next address only after one that would not take the connection at all.
    auto cause = attempt.result.cause;
    last = std::move(attempt.result);
    // Success, a time-out, a cancel, and a proxy's refusal or silence end the search.
    if (cause != Cause::Refused && cause != Cause::Unreachable && cause != Cause::ConnectFailed) {
      break;
    }
  }
  return last;
}

}  // namespace hub
