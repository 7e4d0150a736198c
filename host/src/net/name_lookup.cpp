/*
 * Resolves a host name with getaddrinfo while the caller waits only until a limit passes or a
 * cancel arrives. The blocking call runs on a detached thread, and both sides share one Pending
 * through a shared_ptr, so it lives until the last of them lets go. Its mutex guards the fields:
 * resolve() fills them in and signals, the cancel watch only raises a flag, and look_up_name()
 * turns what it finds into a cause and a detail text.
 */
#include "net/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/strings.h"

namespace hub {
namespace {

struct Pending {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool cancelled = false;
  int code = 0;
  int system_error = 0;
  std::vector<std::string> addresses;
};

void resolve(const std::shared_ptr<Pending>& pending, const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  // Saved at once, because the calls below may change errno, and on this thread, because errno is
  // per thread. It is used only for EAI_SYSTEM.
  int system_error = errno;
  std::vector<std::string> addresses;
  for (addrinfo* entry = list; code == 0 && entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        entry->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr);
    if (::inet_ntop(entry->ai_family, raw, text, sizeof text) != nullptr &&
        std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.emplace_back(text);
    }
  }
  if (list != nullptr) ::freeaddrinfo(list);
  std::scoped_lock lock(pending->mutex);
  pending->done = true;
  pending->code = code;
  pending->system_error = system_error;
  pending->addresses = std::move(addresses);
  pending->ended.notify_all();
}

}  // namespace

NameLookup look_up_name(const std::string& host, std::chrono::milliseconds limit,
                        const CancelFlag* cancel) {
  using diagnose::Cause;
  auto pending = std::make_shared<Pending>();
  std::thread([pending, host] { resolve(pending, host); }).detach();

  // Declared before the lock, so it is destroyed after the mutex is released. The wake-up takes
  // the flag's lock first and this mutex second; ending the watch with the mutex held could
  // reverse that order.
  CancelFlag::Watch watch;
  if (cancel != nullptr) {
    watch = cancel->watch([pending] {
      std::scoped_lock lock(pending->mutex);
      pending->cancelled = true;
      pending->ended.notify_all();
    });
  }
  std::unique_lock lock(pending->mutex);
  // Not the flag itself: its wake-up holds the flag's lock while it takes this one.
  bool ended =
      pending->ended.wait_for(lock, limit, [&] { return pending->done || pending->cancelled; });
  // An answer that is already in wins over a cancel. Without one, ended tells a cancel from a
  // limit that ran out.
  if (!pending->done) {
    if (ended) return {Cause::Cancelled, {}, "The check was cancelled."};
    return {
        Cause::NoDnsAnswer, {}, concat("No answer for ", host, " within ", limit.count(), " ms.")};
  }
  switch (pending->code) {
    case 0:
      return {Cause::Resolved, pending->addresses, concat(host, " resolves.")};
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return {Cause::NameNotFound, {}, ::gai_strerror(pending->code)};
    case EAI_SYSTEM:
      return {Cause::NoDnsAnswer,
              {},
              concat(::gai_strerror(pending->code), ": ", std::strerror(pending->system_error))};
    default:
      return {Cause::NoDnsAnswer, {}, ::gai_strerror(pending->code)};
  }
}

}  // namespace hub
