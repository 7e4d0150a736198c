/*
 * Turns a host name into numeric address texts within a time limit. look_up_name starts Winsock,
 * runs resolve on a thread of its own through run_bounded, and maps how the wait ended, or the
 * system's code, to a Cause with a readable detail. The lookup thread gets a copy of the host, so
 * it can outlive the call.
 */
#include "net/name_lookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "core/error.h"
#include "core/strings.h"
#include "net/windows/bounded_call.h"
#include "net/windows/winsock_session.h"
#include "platform/windows/text.h"

namespace hub {
namespace {

using platform::windows_impl::narrow;
using platform::windows_impl::widen;

struct Answer {
  int code = 0;
  std::vector<std::string> addresses;
};

Answer resolve(const std::string& host) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  // The code travels inside Answer because the waiting thread cannot see the last error of the
  // lookup thread.
  Answer answer{.code = ::GetAddrInfoW(widen(host).c_str(), nullptr, &hints, &list)};
  for (ADDRINFOW* entry = list; answer.code == 0 && entry != nullptr; entry = entry->ai_next) {
    // The numeric form alone: no port, no zone.
    if (entry->ai_family == AF_INET6) {
      // A link-local address would otherwise print with its zone, as fe80::1%4 instead of fe80::1.
      reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_scope_id = 0;
    }
    wchar_t text[INET6_ADDRSTRLEN + 8] = {};
    DWORD length = static_cast<DWORD>(std::size(text));
    if (::WSAAddressToStringW(entry->ai_addr, static_cast<DWORD>(entry->ai_addrlen), nullptr, text,
                              &length) != 0) {
      continue;
    }
    std::string shown = narrow(text);
    // Duplicates are dropped while the resolver's order is kept, since connect_socket later tries
    // the addresses in that order.
    if (std::find(answer.addresses.begin(), answer.addresses.end(), shown) ==
        answer.addresses.end()) {
      answer.addresses.push_back(std::move(shown));
    }
  }
  if (list != nullptr) ::FreeAddrInfoW(list);
  return answer;
}

}  // namespace

NameLookup look_up_name(const std::string& host, std::chrono::milliseconds limit,
                        const CancelFlag* cancel) {
  using diagnose::Cause;
  if (auto started = start_winsock(); !started) {
    return {Cause::NoDnsAnswer, {}, started.error().message()};
  }
  auto lookup = run_bounded<Answer>([host] { return resolve(host); }, limit, cancel);
  if (lookup.end == BoundedEnd::Cancelled)
    return {Cause::Cancelled, {}, "The check was cancelled."};
  if (lookup.end == BoundedEnd::TimedOut) {
    return {
        Cause::NoDnsAnswer, {}, concat("No answer for ", host, " within ", limit.count(), " ms.")};
  }
  // The value is set whenever the end is Done, so the dereference holds after the two returns
  // above.
  switch (lookup.value->code) {
    case 0:
      return {Cause::Resolved, std::move(lookup.value->addresses), concat(host, " resolves.")};
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
      return {Cause::NameNotFound, {}, Error::from_os(lookup.value->code).message()};
    default:
      return {Cause::NoDnsAnswer, {}, Error::from_os(lookup.value->code).message()};
  }
}

}  // namespace hub
