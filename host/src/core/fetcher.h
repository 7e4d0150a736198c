#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error.h"

namespace hub {

// One HTTP(S) GET through the client the build wires in (net/curl_fetcher on the desktop).
// The installer download and the Hub's self-update both use it; core code never sees the
// client library.
//
// Every fetch is a fresh exchange that shares nothing with other calls. Certificates and host
// names are always verified; redirects are followed (to http and https only) up to the
// client's limit. No headers are sent but `headers` (and what HTTP itself needs).
//
//   on_head   called once with the final response's head, before any body byte; false ends
//             the exchange there without an error (to refuse a 404 without reading its body).
//   on_chunk  each piece of the body, in order; false cancels with the body error text.
//
// The answer is the final head. Failures carry the client's texts:
//   "builder error"                                    the address cannot be used
//   "error sending request for url (<url>)"            connection, name, TLS, time-out before
//                                                      the final head
//   "error following redirect for url (<url>)"         too many redirects, redirect to
//                                                      another scheme
//   "request or response body error for url (<url>)"  body cut short, stalled or cancelled
// where <url> is the last address asked. A server that sends nothing for a while (by
// default less than one byte a second for 60 s) ends the exchange with those texts.
//
//   cancel    when set, the exchange ends within 100 ms with one of those texts, even while
//             nothing arrives; the caller tells a cancel by the flag, not by the text.
struct FetchHead {
  int status = 0;
  std::string reason;     // the standard phrase for `status` (HTTP/2 sends none)
  std::string final_url;  // after redirects
  std::optional<std::uint64_t> content_length;  // when present and well formed
  // Every header line of the final response, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of a header, its name compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < key.size() && same; ++i) {
        same = (key[i] | 0x20) == (name[i] | 0x20);
      }
      if (same) return value;
    }
    return std::nullopt;
  }
};

struct FetchRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Accept", "application/json"}
  std::optional<std::chrono::milliseconds> timeout;          // the whole exchange, body included
  std::optional<std::string> proxy;                          // e.g. "http://proxy.example:3128"
  std::function<bool(const FetchHead& head)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
  const CancelFlag* cancel = nullptr;
};

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual ErrorOr<FetchHead> fetch(const FetchRequest& request) const = 0;
};

}  // namespace hub
