#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "diagnose/connection_check.h"

namespace hub::diagnose {

// {"step", "outcome", "cause", "detail", "elapsedMs", and what the step found: "proxy",
//  "addresses", "certificate", "chainTop", "computerClock", "serverDate", "status",
//  "contentType"}
Json encode(const StepResult& step);
// {"party", "url", "outcome", "failedStep" (a step name or null), "advice", "elapsedMs",
//  "steps": [...]}
Json encode(const CheckReport& report);

// Encoded reports as a table for a terminal: one line per step, the advice under each address.
std::string table_text(const Json& entries);

}  // namespace hub::diagnose
