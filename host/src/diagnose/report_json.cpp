/*
 * Turns check reports into the JSON that diagnose_connection answers with, and such JSON into a
 * table for a terminal. The encode functions nest: a report encodes its steps, and a step its
 * certificates. table_text starts from the encoded form, not from the structs, so the key names in
 * both halves must stay the same.
 */
#include "diagnose/report_json.h"

#include "core/strings.h"

namespace hub::diagnose {
namespace {

Json encode(const Certificate& certificate) {
  return {{"subject", certificate.subject},
          {"issuer", certificate.issuer},
          {"issuerName", certificate.issuer_name},
          {"notBefore", certificate.not_before},
          {"notAfter", certificate.not_after}};
}

// Text longer than the width is kept whole and pushes the rest of its line to the right.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace

Json encode(const StepResult& step) {
  Json out = {{"step", step_name(step.step)},
              {"outcome", outcome_name(step.outcome)},
              {"cause", cause_name(step.cause)},
              {"detail", step.detail},
              {"elapsedMs", step.elapsed.count()}};
  // What a step did not find is left out rather than written as null.
  if (step.proxy) out["proxy"] = *step.proxy;
  // The name step carries its list even when it is empty; the other steps have no such key.
  if (step.step == Step::Name) out["addresses"] = step.addresses;
  if (step.certificate) out["certificate"] = encode(*step.certificate);
  if (step.chain_top) out["chainTop"] = encode(*step.chain_top);
  if (step.computer_clock) out["computerClock"] = *step.computer_clock;
  if (step.server_date) out["serverDate"] = *step.server_date;
  if (step.status) out["status"] = *step.status;
  if (step.content_type) out["contentType"] = *step.content_type;
  return out;
}

Json encode(const CheckReport& report) {
  Json steps = Json::array();
  for (const auto& step : report.steps) steps.push_back(encode(step));
  // Null when nothing failed; both branches below are wrapped as Json because a conditional needs
  // one type.
  const auto* failed = report.failed_step();
  return {{"party", report.party},
          {"url", report.url},
          {"outcome", outcome_name(report.outcome)},
          {"failedStep", failed ? Json(step_name(failed->step)) : Json(nullptr)},
          {"advice", report.advice},
          {"elapsedMs", report.elapsed.count()},
          {"steps", std::move(steps)}};
}

std::string table_text(const Json& entries) {
  std::string out;
  for (const auto& entry : entries) {
    // Missing keys fall back to an empty text, an empty list or 0, so a partial entry still
    // prints.
    out += concat(entry.value("url", ""), " (", entry.value("party", ""),
                  "): ", entry.value("outcome", ""), "\n");
    for (const auto& step : entry.value("steps", Json::array())) {
      auto outcome = step.value("outcome", "");
      // The columns are 8, 8, 24 and 9 wide; the longest cause has 22 characters, so two blanks
      // still follow it.
      out += concat("  ", padded(step.value("step", ""), 8),
                    padded(outcome == "passed"   ? "ok"
                           : outcome == "failed" ? "FAILED"
                                                 : outcome,
                           8),
                    padded(step.value("cause", ""), 24),
                    padded(concat(step.value("elapsedMs", 0), " ms"), 9), step.value("detail", ""),
                    "\n");
    }
    out += concat("  ", entry.value("advice", ""), "\n");
  }
  return out;
}

}  // namespace hub::diagnose
