#include <algorithm>
#include <thread>

#include "crypto.h"
#include "http_util.h"
#include "services.h"

namespace devservices {

namespace {

constexpr const char* kBinary = "application/octet-stream";

bool download_token_valid(const Services& services, const httplib::Request& req) {
  const std::string account = req.get_param_value("account");
  const std::string expires = req.get_param_value("expires");
  const std::string token = req.get_param_value("token");
  if (account.empty() || expires.empty() || token.empty()) return false;
  const std::string expected =
      hex_encode(hmac_sha256(services.download_secret, req.path + "\n" + account + "\n" + expires));
  if (!equal_in_constant_time(expected, token)) return false;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  try {
    return std::stoll(expires) > now;
  } catch (const std::exception&) {
    return false;
  }
}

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
        while (Clock::now() < until && !services.stopping && sink.is_writable()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
      });
}

void serve(Services& services, const httplib::Request& req, httplib::Response& res,
           const BuiltFile& file, bool with_faults) {
  const auto fault =
      with_faults ? services.switches.take_fault(file_name_of(file.url_path)) : std::nullopt;
  const auto& bytes = file.bytes;
  if (!fault) {
    res.set_content(*bytes, kBinary);
    return;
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
