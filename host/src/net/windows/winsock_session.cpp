/*
 * Starts Winsock 2.2 on the first call and gives later callers the same outcome, failure included.
 */
#include "net/windows/winsock_session.h"

#include <winsock2.h>

namespace hub {

ErrorOr<void> start_winsock() {
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return std::unexpected(Error::from_os(started));
  return {};
}

}  // namespace hub
