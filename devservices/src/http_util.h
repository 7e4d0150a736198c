#pragma once

#include <httplib.h>

#include <optional>
#include <string>

#include "json.h"

namespace devservices {

void send_json(httplib::Response& res, int status, const Json& body);
// The account service's error shape: {"error": text}; the Hub shows the text as it stands.
void send_error(httplib::Response& res, int status, const std::string& text);
// The body as a JSON object, or nothing when it is not one.
std::optional<Json> json_body(const httplib::Request& req);
// The token of an "Authorization: Bearer ..." header, or empty.
std::string bearer_token(const httplib::Request& req);
bool from_loopback(const httplib::Request& req);
std::string text_member(const Json& body, const char* name);

}  // namespace devservices
