#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "diagnose/connection_check.h"

namespace hub::diagnose {

// What came back to the probe, as far as the verdict needs it.
struct HttpAnswer {
  int status = 0;
  std::string content_type;
  std::optional<std::string> location;
  std::string body_start;  // at most kInspectedBody bytes
};

inline constexpr std::size_t kInspectedBody = 16 * 1024;

struct HttpVerdict {
  Outcome outcome = Outcome::Passed;
  Cause cause = Cause::ServiceAnswers;
  std::string detail;
};

// Whether the party answers as itself. The Hub's services answer JSON (their errors too);
// a captive portal or a proxy answers with a web page, or sends the browser elsewhere.
HttpVerdict judge_http_answer(const HttpAnswer& answer, std::string_view probed_url, Expect expect);

}  // namespace hub::diagnose
