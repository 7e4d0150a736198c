/*
 * Mounts the control routes through which tests steer the running server: switches, held paths,
 * sign-in flows, sessions, download counts and the request log. Each route is wrapped by admin(),
 * which turns away callers from outside loopback and makes sure the body is a JSON object before
 * the route's lambda runs. The lambdas then act on the shared Services and mostly answer with the
 * state as it stands after the change, so a test can check the effect without a second call.
 */
#include "http_util.h"
#include "services.h"

namespace devservices {

namespace {

using Handler =
    std::function<void(Services&, const Json&, const httplib::Request&, httplib::Response&)>;

// Admin answers only loopback callers, and turns a bad switch value into a 400 naming it.
httplib::Server::Handler admin(Services& services, Handler handler) {
  // The handler is copied into the lambda, but Services is held by reference and must outlive the
  // server.
  return [&services, handler](const httplib::Request& req, httplib::Response& res) {
    if (!from_loopback(req)) return send_error(res, 403, "Admin answers loopback callers only.");
    // An empty body counts as {}, so calls without arguments need not send one. Text that fails to
    // parse becomes a JSON null, which the object check below refuses.
    const Json body = req.body.empty() ? Json::object() : json_body(req).value_or(Json());
    if (!body.is_object()) return send_error(res, 400, "Admin bodies are JSON objects.");
    // Lets the handlers read members without checking types first: a number where text is expected
    // throws inside the JSON library and ends as a 400. Exceptions of other kinds pass through.
    try {
      handler(services, body, req, res);
    } catch (const Json::exception& e) {
      send_error(res, 400, e.what());
    }
  };
}

// Shared ending of the switch routes: a refused setting gives 400 with the setter's own message,
// an accepted one the full switch state.
void answer(httplib::Response& res, const Result<void>& done, const Services& services) {
  if (!done) return send_error(res, 400, done.error().message);
  send_json(res, 200, services.switches.describe());
}

}  // namespace

void mount_admin(httplib::Server& server, Services& services) {
  server.Get("/__admin/state",
             admin(services, [](Services& s, const Json&, const auto&, auto& res) {
               send_json(res, 200, s.switches.describe());
             }));
  // Resets switches and download counts together. Holds, sessions and the request log are not
  // touched by these calls; they have routes of their own.
  server.Post("/__admin/reset",
              admin(services, [](Services& s, const Json&, const auto&, auto& res) {
                s.switches.reset();
                s.accounts.reset_download_counts();
                send_json(res, 200, s.switches.describe());
              }));
  server.Post("/__admin/manifest",
              admin(services, [](Services& s, const Json& body, const auto&, auto& res) {
                answer(res, s.switches.set_manifest(body), s);
              }));
  server.Post("/__admin/update",
              admin(services, [](Services& s, const Json& body, const auto&, auto& res) {
                answer(res, s.switches.set_update(body), s);
              }));
  server.Post("/__admin/download-fault",
              admin(services, [](Services& s, const Json& body, const auto&, auto& res) {
                answer(res, s.switches.set_fault(body), s);
              }));
  server.Delete("/__admin/download-faults",
                admin(services, [](Services& s, const Json&, const auto&, auto& res) {
                  s.switches.clear_faults();
                  send_json(res, 200, s.switches.describe());
                }));

  // Requests for a held path wait until the holds are released.
  server.Post("/__admin/hold",
              admin(services, [](Services& s, const Json& body, const auto&, auto& res) {
                const std::string path = text_member(body, "path");
                // An empty path fails this test too, so no hold is set for it.
                if (!path.starts_with('/')) return send_error(res, 400, "path must start with /");
                s.holds.hold(path);
                send_json(res, 200, s.holds.describe());
              }));
  server.Get("/__admin/holds",
             admin(services, [](Services& s, const Json&, const auto&, auto& res) {
               send_json(res, 200, s.holds.describe());
             }));
  server.Delete("/__admin/holds",
                admin(services, [](Services& s, const Json&, const auto&, auto& res) {
                  // Released before describing, so the answer shows the holds left afterwards.
                  s.holds.release_all();
                  send_json(res, 200, s.holds.describe());
                }));

  server.Post("/__admin/signin",
              admin(services, [](Services& s, const Json& body, const auto&, auto& res) {
                answer(res, s.switches.set_signin(body), s);
              }));
  server.Get("/__admin/signin/flows",
             admin(services, [](Services& s, const Json&, const auto&, auto& res) {
               send_json(res, 200, Json{{"flows", s.flows.describe()}});
             }));
  // Decides the named flow, or the newest pending one: tests that drive the Hub never see
  // the flow's identifier.
  server.Post("/__admin/signin/decide",
              admin(services, [](Services& s, const Json& body, const auto&, auto& res) {
                // A flow named in the body wins. Without one the newest pending flow is taken, and
                // if none is waiting either, the answer is 404.
                std::string flow_id = text_member(body, "flowId");
                if (flow_id.empty()) flow_id = s.flows.newest_pending().value_or("");
                if (flow_id.empty()) return send_error(res, 404, "No sign-in is waiting.");
                // Leaving the decision out approves. A value that is not text throws here, and
                // admin() turns that into a 400.
                const std::string decision = body.value("decision", "approve");
                if (decision != "approve" && decision != "deny") {
                  return send_error(res, 400, "decision must be approve or deny");
                }
                // The status comes from decide_sign_in, so a flow it cannot decide is reported
                // with the code it chose, still in the same JSON shape.
                const auto done = decide_sign_in(s, flow_id, decision == "approve");
                send_json(res, done.status, Json{{"flowId", flow_id}, {"result", done.title}});
              }));

  // An empty e-mail ends the sessions of all accounts. The number returned covers only sessions
  // that were still live, so repeating the call at once gives 0.
  server.Post("/__admin/accounts/expire-sessions",
              admin(services, [](Services& s, const Json& body, const auto&, auto& res) {
                const int ended = s.accounts.expire_sessions(text_member(body, "email"));
                send_json(res, 200, Json{{"expired", ended}});
              }));
  // Clears the counts alone, for tests that want to keep the switches they have set, which
  // /__admin/reset would not.
  server.Post("/__admin/accounts/reset-downloads",
              admin(services, [](Services& s, const Json&, const auto&, auto& res) {
                s.accounts.reset_download_counts();
                send_json(res, 200, Json::object());
              }));

  server.Get("/__admin/requests",
             admin(services, [](Services& s, const Json&, const httplib::Request& req, auto& res) {
               std::size_t since = 0;
               // Needs its own try because admin() catches JSON exceptions only, while stoul
               // reports text without a number, or one too large, through standard ones. A missing
               // or empty parameter is read as 0.
               try {
                 since = std::stoul(
                     req.get_param_value("since").empty() ? "0" : req.get_param_value("since"));
               } catch (const std::exception&) {
                 return send_error(res, 400, "since must be a whole number");
               }
               // The log itself applies the since value; it is passed on unchanged.
               send_json(res, 200, Json{{"requests", s.log.entries(since)}});
             }));
  server.Delete("/__admin/requests",
                admin(services, [](Services& s, const Json&, const auto&, auto& res) {
                  s.log.clear();
                  send_json(res, 200, Json::object());
                }));
}

}  // namespace devservices
