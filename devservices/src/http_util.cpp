/*
 * Writes JSON answers and picks requests apart for the route handlers, giving an empty value
 * instead of an exception when a request lacks what was asked for.
 */
#include "http_util.h"

#include "files.h"

namespace devservices {

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& text) {
  send_json(res, status, Json{{"error", text}});
}

std::optional<Json> json_body(const httplib::Request& req) {
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

std::string bearer_token(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  // Any letter case will do, and the blank after the scheme is the seventh character, so "Bearer"
  // alone gives an empty token.
  if (header.size() < 7 || to_lower_ascii(header.substr(0, 7)) != "bearer ") return {};
  return trim(header.substr(7));
}

bool from_loopback(const httplib::Request& req) {
  return req.remote_addr.starts_with("127.") || req.remote_addr == "::1" ||
         req.remote_addr == "::ffff:127.0.0.1";
}

std::string text_member(const Json& body, const char* name) {
  // A missing member and one that is not a string both read as empty.
  const auto found = body.find(name);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace devservices
