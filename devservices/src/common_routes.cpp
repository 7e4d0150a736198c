/*
 * Installs the handlers a listener's requests share: CORS headers and holds before routing, an
 * empty answer to preflight calls, a log entry for the finished answer, and JSON for exceptions
 * that escape a route. The pre-routing step hands every request on, so the routes need know
 * nothing of it. Paths under /__admin/ skip holds and the log, which keeps them usable while other
 * calls wait. The handlers refer to the services, which must outlive the server.
 */
#include <algorithm>

#include "http_util.h"
#include "services.h"

namespace devservices {

namespace {

bool origin_allowed(const Services& services, const std::string& origin) {
  const auto& allowed = services.options.allowed_origins;
  return std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

}  // namespace

void mount_common(httplib::Server& server, Services& services, const std::string& listener) {
  // The page calls from its own origin, so every answer carries the CORS headers it needs
  // to read the body and the manifest source header.
  server.set_pre_routing_handler([&services](const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty() && origin_allowed(services, origin)) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
      res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      res.set_header("Access-Control-Expose-Headers", "X-Software-Center-Manifest-Source");
      res.set_header("Access-Control-Max-Age", "600");
      if (req.get_header_value("Access-Control-Request-Private-Network") == "true") {
        res.set_header("Access-Control-Allow-Private-Network", "true");
      }
    }
    // Set for refused and missing origins too, since the answer's headers depend on Origin either
    // way.
    res.set_header("Vary", "Origin");
    res.set_header("Cache-Control", "no-store");
    // Blocks this request's thread. Preflight calls to a held path wait too, as this runs ahead of
    // the OPTIONS route.
    if (!req.path.starts_with("/__admin/")) services.holds.wait_if_held(req.path, services.stopping);
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Options(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });

  // Runs before the answer is written, so a test that has its answer finds it in the log.
  server.set_post_routing_handler(
      [&services, listener](const httplib::Request& req, httplib::Response& res) {
        if (req.path.starts_with("/__admin/")) return;
        // Notes only whether an Authorization header came, not its content.
        services.log.add(LoggedRequest{listener, req.method, req.path, res.status,
                                       req.has_header("Authorization"),
                                       req.get_header_value("Origin")});
      });

  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        std::string text = "Internal error";
        try {
          // Rethrowing is how the message is reached; anything not derived from std::exception
          // keeps the bare text.
          if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
          text += std::string(": ") + e.what();
        } catch (...) {
        }
        send_error(res, 500, text);
      });
}

}  // namespace devservices
