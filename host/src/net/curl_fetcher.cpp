/*
 * Carries out one HTTP or HTTPS exchange per fetch() call, each on its own libcurl easy handle,
 * and returns the head of the final response. fetch() keeps an Exchange on its stack, which
 * libcurl hands back to the callbacks while the transfer runs. on_header gathers lines and starts
 * over at each status line, so redirects and informational responses leave nothing behind;
 * finish_head then fixes the head and offers it to on_head. Body bytes go straight to on_chunk and
 * are not kept. Refusing the head still counts as success, while refusing a chunk ends in
 * transfer_error.
 */
#include "net/curl_fetcher.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/http_status.h"
#include "core/shown_address.h"
#include "core/strings.h"
#include "core/test_switches.h"
#include "core/text.h"
#include "core/utf8.h"
#include "net/curl_common.h"
#include "platform/platform.h"

namespace hub {
namespace {

// libcurl 8.3 and later stop after 30 redirects; older ones never stop.
constexpr long kMaxRedirects = 30;
constexpr long kBufferSize = 256 * 1024;

// Takes digits only, with whitespace around them: " 12\r\n" gives 12, while "-1", "12k", an empty
// text and a number too large for 64 bits give nullopt.
std::optional<std::uint64_t> parse_whole(std::string_view text) {
  text = trim_unicode_whitespace(text);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The state of one exchange, shared with libcurl's callbacks.
struct Exchange {
  const FetchRequest& request;
  CURL* handle;
  std::string extra_ca_pem;

  // The response whose header lines are arriving.
  int status = 0;
  bool redirects = false;
  std::optional<std::uint64_t> content_length;
  std::vector<std::pair<std::string, std::string>> headers;

  bool final_head_seen = false;
  bool stopped_at_head = false;
  bool cancelled = false;
  FetchHead head;

  std::string effective_url() const {
    char* url = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
    return lossy_utf8(url != nullptr ? url : request.url);
  }

  // The response now arriving is the final one: hand its head over once.
  bool finish_head() {
    // Reached at the blank line, at each piece of body and after the transfer; only the first call
    // builds the head and asks on_head.
    if (final_head_seen) return true;
    final_head_seen = true;
    head = FetchHead{.status = status,
                     .reason = std::string(reason_phrase(status)),
                     .final_url = effective_url(),
                     .content_length = content_length,
                     .headers = std::move(headers)};
    if (request.on_head && !request.on_head(head)) {
      stopped_at_head = true;
      return false;
    }
    return true;
  }
};

// libcurl calls this with one complete header line at a time, and returning anything other than
// length makes it abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  std::size_t length = size * count;
  std::string_view line(data, length);
  if (exchange.final_head_seen) return length;
  if (line.starts_with("HTTP/")) {
    auto space = line.find(' ');
    int status = 0;
    // In "HTTP/1.1 404 Not Found" the space is at 8, so the digits at 9 to 11 give 404. A shorter
    // line leaves 0, which the blank line does not take as final.
    if (space != std::string_view::npos && line.size() >= space + 4) {
      std::from_chars(line.data() + space + 1, line.data() + space + 4, status);
    }
    exchange.status = status;
    exchange.redirects = false;
    exchange.content_length.reset();
    exchange.headers.clear();
  } else if (line == "\r\n" || line == "\n") {
    // Informational heads, redirects that will be followed and trailers are not the head.
    bool final = exchange.status >= 200 && !exchange.redirects;
    if (final && !exchange.finish_head()) return 0;
  } else if (starts_with_ascii_ci(line, "location:")) {
    exchange.redirects = exchange.status >= 300 && exchange.status <= 399;
  } else if (starts_with_ascii_ci(line, "content-length:")) {
    exchange.content_length = parse_whole(line.substr(15));
  }
  // Not part of the chain above, so Location and Content-Length are listed among the headers too.
  if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    exchange.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(trim_unicode_whitespace(line.substr(colon + 1))));
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  std::size_t length = size * count;
  // A body means its response is final, whatever its head said.
  if (!exchange.finish_head()) return 0;
  if (exchange.request.on_chunk && !exchange.request.on_chunk(std::string_view(data, length))) {
    exchange.cancelled = true;
    return 0;
  }
  return length;
}

// Runs after libcurl has loaded the system's trust store into the TLS context: the extra
// certificates join it.
CURLcode add_extra_certificates(CURL*, void* ssl_context, void* context) {
  add_pem_certificates(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context)),
                       static_cast<Exchange*>(context)->extra_ca_pem);
  return CURLE_OK;
}

Error transfer_error(CURLcode code, const Exchange& exchange) {
  std::string url = exchange.effective_url();
  long redirect_count = 0;
  curl_easy_getinfo(exchange.handle, CURLINFO_REDIRECT_COUNT, &redirect_count);
  if (code == CURLE_TOO_MANY_REDIRECTS ||
      (code == CURLE_UNSUPPORTED_PROTOCOL && redirect_count > 0)) {
    return Error(concat("error following redirect for url (", shown_address(url), ")"));
  }
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
    return Error(concat("builder error for url (", shown_address(url), ")"));
  }
  if (code == CURLE_BAD_CONTENT_ENCODING) {
    return Error(concat("error decoding response body for url (", shown_address(url), ")"));
  }
  // With the head already complete, the failure belongs to the body; this is also where a transfer
  // refused by on_chunk ends up.
  if (exchange.final_head_seen) {
    return Error(concat("request or response body error for url (", shown_address(url), ")"));
  }
  return Error(concat("error sending request for url (", shown_address(url), ")"));
}

}  // namespace

CurlFetcherOptions CurlFetcherOptions::from_environment() {
  CurlFetcherOptions options;
  if (auto seconds = test_switches::stall_seconds()) {
    // Zero is refused because libcurl takes a low-speed time of 0 as no stall limit at all. Values
    // above one day or not whole numbers also leave the default.
    if (auto value = parse_whole(*seconds); value && *value > 0 && *value <= 86400) {
      options.stall_limit = std::chrono::seconds(*value);
    }
  }
  // An unreadable file adds nothing; the system's trust store still applies.
  if (auto file = platform::env("HALVANE_HUB_EXTRA_CA_CERTS"); file && !file->empty()) {
    std::ifstream input(path_from_utf8(*file), std::ios::binary);
    std::stringstream text;
    text << input.rdbuf();
    options.extra_ca_pem = text.str();
  }
  return options;
}

CurlFetcher::CurlFetcher(CurlFetcherOptions options) : options_(std::move(options)) {
  initialise_curl_once();
}

ErrorOr<FetchHead> CurlFetcher::fetch(const FetchRequest& request) const {
  // An address libcurl cannot take apart is refused before any connection, as a builder error.
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  // With no flags set, the parser does not guess a scheme, so "example.org/file" is refused here.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
    return fail("builder error");
  }
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return fail("builder error");
  CURL* curl = handle.get();

  Exchange exchange{.request = request, .handle = curl, .extra_ca_pem = options_.extra_ca_pem};
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    auto line = concat(name, ": ", value);
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (extended == nullptr) return fail("builder error");
    // After the first append the returned head is the same pointer, so ownership is released
    // first; reset alone would free the list it is about to keep. On failure the old list is still
    // owned and gets freed.
    headers.release();
    headers.reset(extended);
  }

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A proxy tunnel's own "200 Connection established" is not the server's answer.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_limit.count()));
  // Caps the whole exchange, redirects and body included, whereas the stall limit above only ends
  // one that has stopped moving.
  if (request.timeout) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  }
  // When no proxy is given, libcurl consults the proxy environment variables itself.
  if (request.proxy) curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy->c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  if (!options_.extra_ca_pem.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_extra_certificates);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &exchange);
  }

  CURLcode code = perform_cancellable(curl, request.cancel);
  // Has to come before the code check: refusing the head makes libcurl report a write error,
  // although the head was obtained.
  if (exchange.stopped_at_head) return exchange.head;
  if (code != CURLE_OK) return std::unexpected(transfer_error(code, exchange));
  // For a response that neither a blank line nor a body marked as final; otherwise this does
  // nothing.
  exchange.finish_head();
  return exchange.head;
}

std::shared_ptr<const Fetcher> make_curl_fetcher() {
  return std::make_shared<CurlFetcher>(CurlFetcherOptions::from_environment());
}

}  // namespace hub
