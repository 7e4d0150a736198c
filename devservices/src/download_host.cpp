#include <algorithm>
#include <thread>

#include "crypto.h"
#include "http_util.h"
#include "services.h"

namespace devservices {

namespace {

constexpr const char* kBinary = "application/octet-stream";

// The token must be the hex HMAC-SHA256, keyed with download_secret, of path, account and expiry
// joined by newlines. req.path still has its /signed prefix here, so whoever makes the token has
// to sign that same path.
bool download_token_valid(const Services& services, const httplib::Request& req) {
  const std::string account = req.get_param_value("account");
  const std::string expires = req.get_param_value("expires");
  const std::string token = req.get_param_value("token");
  if (account.empty() || expires.empty() || token.empty()) return false;
  const std::string expected =
      hex_encode(hmac_sha256(services.download_secret, req.path + "\n" + account + "\n" + expires));
  // Comes before the expiry check, so the number parsed below is one the token covers.
  if (!equal_in_constant_time(expected, token)) return false;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  try {
    // Strictly later: an address that expires in the current second is refused. Text that does not
    // start with a number, or a number too large, throws and is refused as well.
    return std::stoll(expires) > now;
  } catch (const std::exception&) {
    return false;
  }
}

// Without a slash rfind gives npos, and npos + 1 is 0, so the whole path comes back.
std::string file_name_of(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// Sends the first half, then holds the connection open without a byte more until the
// stall ends or the services stop.
void stall(Services& services, httplib::Response& res, std::shared_ptr<const std::string> bytes,
           int seconds) {
  const std::size_t half = bytes->size() / 2;
  res.set_content_provider(
      bytes->size(), kBinary,
      [&services, bytes, half, seconds](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset < half) return sink.write(bytes->data() + offset, half - offset);
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        // Short sleeps let the loop notice a shutdown or a client that has gone. Returning false
        // afterwards closes the connection with the body unfinished.
        while (Clock::now() < until && !services.stopping && sink.is_writable()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
      });
}

// The part of the file a request asks for: "bytes=N-" or "bytes=N-M", honoured only while
// its If-Range (when sent) still names this file. Anything else gets the whole file.
struct Slice {
  std::size_t first = 0;
  std::size_t length = 0;
  bool partial = false;
};

// For a 1000-byte file, "bytes=200-299" gives first 200 and length 100; "bytes=900-5000" is cut to
// the last byte, 999, and also gives length 100. If-Range must equal the ETag exactly, so a client
// holding part of an older file gets the new one from the start.
Slice requested_slice(const httplib::Request& req, const std::string& etag, std::size_t size) {
  Slice whole{0, size, false};
  const std::string range = req.get_header_value("Range");
  if (!range.starts_with("bytes=") || range.find(',') != std::string::npos) return whole;
  if (req.has_header("If-Range") && req.get_header_value("If-Range") != etag) return whole;
  const auto dash = range.find('-');
  try {
    // A suffix range such as "bytes=-500" leaves no text to parse here; std::stoul throws and the
    // whole file is sent.
    const std::size_t first = std::stoul(range.substr(6, dash - 6));
    std::size_t last = size - 1;
    if (dash + 1 < range.size()) last = std::min(last, std::stoul(range.substr(dash + 1)));
    // A start beyond the last byte is answered with the whole file, not with status 416.
    if (dash == std::string::npos || range[6] == '-' || first > last) return whole;
    return {first, last - first + 1, true};
  } catch (const std::exception&) {
    return whole;
  }
}

// Serves the asked part of the file as 200 or 206, with what a client needs to continue a
// broken transfer. `drop_after` closes the connection after that many bytes of the answer;
// `bytes_per_second` paces it.
void send_ranged(Services& services, const httplib::Request& req, httplib::Response& res,
                 const BuiltFile& file, std::optional<std::uint64_t> drop_after,
                 std::optional<std::uint64_t> bytes_per_second) {
  // The server library would cut the body again by the same Range header.
  const_cast<httplib::Request&>(req).ranges.clear();
  // Taken from the content hash, so the tag changes with the bytes and a client can send it back
  // as If-Range.
  const std::string etag = "\"" + file.sha256.substr(0, 32) + "\"";
  const auto bytes = file.bytes;
  const Slice slice = requested_slice(req, etag, bytes->size());
  res.set_header("Accept-Ranges", "bytes");
  res.set_header("ETag", etag);
  if (slice.partial) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(slice.first) + "-" +
                                        std::to_string(slice.first + slice.length - 1) + "/" +
                                        std::to_string(bytes->size()));
  }
  // Counts bytes of this answer, not of the file: a drop after 100 on a range starting at 500
  // sends file bytes 500 to 599. The announced length stays slice.length, so the client can tell
  // the body is short.
  const std::size_t end = std::min<std::uint64_t>(slice.length, drop_after.value_or(slice.length));
  res.set_content_provider(slice.length, kBinary,
                           [&services, bytes, slice, end, bytes_per_second](
                               std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             // Reached only when a drop set `end` below the slice length; a
                             // complete answer is over before the library asks again.
                             if (offset >= end) return false;
                             std::size_t piece = std::min<std::size_t>(end - offset, 64 * 1024);
                             if (bytes_per_second) {
                               // Ten pieces a second, so the pace is even and a stop is noticed
                               // quickly.
                               piece = std::min<std::size_t>(
                                   piece, std::max<std::uint64_t>(1, *bytes_per_second / 10));
                               // At 20000 bytes a second each round sends up to 2000 bytes. Rates
                               // below 10 still send one byte a round, so the transfer keeps
                               // moving.
                               std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               if (services.stopping || !sink.is_writable()) return false;
                             }
                             return sink.write(bytes->data() + slice.first + offset, piece);
                           });
}

void serve(Services& services, const httplib::Request& req, httplib::Response& res,
           const BuiltFile& file, bool with_faults) {
  const auto fault =
      with_faults ? services.switches.take_fault(file_name_of(file.url_path)) : std::nullopt;
  const auto& bytes = file.bytes;
  if (!fault) return send_ranged(services, req, res, file, std::nullopt, std::nullopt);
  if (fault->kind == "drop") {
    return send_ranged(services, req, res, file, fault->after_bytes, std::nullopt);
  }
  if (fault->kind == "slow") {
    return send_ranged(services, req, res, file, std::nullopt, fault->bytes_per_second);
  }
  if (fault->kind == "status") {
    send_error(res, fault->status, "Simulated download failure");
  } else if (fault->kind == "redirect") {
    res.set_redirect(services.https_base() + "/redirected" + file.url_path);
  } else if (fault->kind == "redirect-loop") {
    res.set_redirect(services.https_base() + req.target);
  } else if (fault->kind == "truncate") {
    const std::size_t half = bytes->size() / 2;
    res.set_content_provider(
        bytes->size(), kBinary,
        [bytes, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // Declines once half is sent: the connection closes short.
          return offset < half && sink.write(bytes->data() + offset, half - offset);
        });
  } else if (fault->kind == "stall") {
    stall(services, res, bytes, fault->stall_seconds);
  } else if (fault->kind == "corrupt") {
    std::string spoiled = *bytes;
    for (std::size_t i = spoiled.size() / 2; i < std::min(spoiled.size(), spoiled.size() / 2 + 16);
         ++i) {
      spoiled[i] = static_cast<char>(spoiled[i] ^ 0x5a);
    }
    res.set_content(spoiled, kBinary);
  } else if (fault->kind == "pad") {
    // A large transfer whose bytes the client must all take before its digest says no.
    const std::uint64_t total = bytes->size() + fault->extra_bytes;
    res.set_content_provider(
        total, kBinary, [bytes, total](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          static const std::string zeros(64 * 1024, '\0');
          if (offset < bytes->size()) {
            return sink.write(bytes->data() + offset,
                              std::min<std::size_t>(zeros.size(), bytes->size() - offset));
          }
          return sink.write(zeros.data(), std::min<std::uint64_t>(zeros.size(), total - offset));
        });
  } else if (fault->kind == "no-content-length") {
    res.set_chunked_content_provider(kBinary, [bytes](std::size_t offset, httplib::DataSink& sink) {
      const std::size_t piece = std::min<std::size_t>(16 * 1024, bytes->size() - offset);
      if (!sink.write(bytes->data() + offset, piece)) return false;
      if (offset + piece == bytes->size()) sink.done();
      return true;
    });
  }
}

void not_found(httplib::Response& res) {
  send_error(res, 404, "No such file on the download host.");
}

}  // namespace

void mount_download_host(httplib::Server& server, Services& services) {
  // The release's own address: open to anyone, as preview mode downloads from it.
  server.Get("/downloads/.+", [&services](const httplib::Request& req, httplib::Response& res) {
    const BuiltFile* file = services.installers.find(req.path);
    if (file == nullptr) return not_found(res);
    serve(services, req, res, *file, true);
  });

  // Addresses handed out by /downloads/start: the token binds path, account and expiry.
  server.Get("/signed/.+", [&services](const httplib::Request& req, httplib::Response& res) {
    // Looks up "/signed/p/f.exe" as "/downloads/p/f.exe", so signed addresses need no entries of
    // their own.
    const BuiltFile* file =
        services.installers.find("/downloads" + req.path.substr(std::string("/signed").size()));
    if (file == nullptr) return not_found(res);
    if (!download_token_valid(services, req)) {
      send_error(res, 403, "Download address is missing, invalid or expired.");
      return;
    }
    serve(services, req, res, *file, true);
  });

  server.Get("/hub/packages/.+", [&services](const httplib::Request& req, httplib::Response& res) {
    const BuiltFile* file = services.installers.find(req.path);
    if (file == nullptr) return not_found(res);
    serve(services, req, res, *file, true);
  });

  // Where the redirect fault points; never spoiled, so a followed redirect succeeds.
  server.Get("/redirected/.+", [&services](const httplib::Request& req, httplib::Response& res) {
    const BuiltFile* file =
        services.installers.find(req.path.substr(std::string("/redirected").size()));
    if (file == nullptr) return not_found(res);
    serve(services, req, res, *file, false);
  });
}

}  // namespace devservices
