/*
 * Serves the diagnose_connection command: it reads the arguments, settles which addresses to
 * probe, checks them at the same time and merges the reports into one JSON answer. Addresses given
 * by the caller replace the Hub's own parties, which hub_parties puts together from the account
 * service, the last download and the update endpoints. The checking threads share the cancel flag
 * and the progress channel, and the answer is built only after they have ended.
 */
#include "diagnose/diagnose_command.h"

#include <mutex>
#include <thread>

#include "core/shown_address.h"
#include "core/strings.h"
#include "diagnose/report_json.h"
#include "products/download_handle.h"

namespace hub::diagnose {
namespace {

// An absent key or a null gives an empty list, which diagnose takes as a wish for the Hub's own
// parties; one item that is not text refuses the whole list.
ErrorOr<std::vector<std::string>> optional_texts(const Args& args, std::string_view key) {
  std::vector<std::string> texts;
  const Json* list = args.find(key);
  if (list == nullptr || list->is_null()) return texts;
  if (!list->is_array()) {
    return std::unexpected(
        args.error(key, concat("expected a list of text, found ", json_type_name(*list))));
  }
  for (const auto& item : *list) {
    if (!item.is_string()) {
      return std::unexpected(args.error(
          key, concat("expected a list of text, found ", json_type_name(item), " in it")));
    }
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

ErrorOr<Json> diagnose(CallContext& call, const DiagnoseServices& services) {
  if (!services.checker) return std::unexpected(services.checker.error());
  auto api_base = TRY(call.args().optional_text("apiBaseUrl"));
  auto download_url = TRY(call.args().optional_text("downloadUrl"));
  auto urls = TRY(optional_texts(call.args(), "urls"));
  auto controls = TRY(call_controls(call));

  std::vector<CheckTarget> targets;
  if (!urls.empty()) {
    for (auto& url : urls) targets.push_back({.party = "address", .url = std::move(url)});
  } else {
    targets = hub_parties(api_base ? api_base : services.account_service, download_url,
                          services.update_endpoints);
  }

  // The addresses are checked side by side, so the whole call takes no longer than one check.
  std::vector<CheckReport> reports(targets.size());
  // Steps end on several threads at once; the lock lets one message at a time into the shared
  // channel.
  std::mutex progress;
  {
    // Leaving this block joins the threads, so what they capture by reference outlives them and
    // the reports are complete before they are encoded.
    std::vector<std::jthread> checks;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      checks.emplace_back([&, i] {
        CheckControls check{.cancel = controls.cancel.get()};
        if (controls.progress) {
          check.on_step = [&, i](const StepResult& step) {
            std::scoped_lock lock(progress);
            controls.progress->send(
                {{"entry", i}, {"url", shown_address(targets[i].url)}, {"step", encode(step)}});
          };
        }
        // Each thread writes only its own slot of a vector sized beforehand, so this needs no lock
        // and keeps the order of the targets.
        reports[i] = (*services.checker)->check(targets[i], check);
      });
    }
  }
  Json entries = Json::array();
  // One failed check makes the whole answer "failed"; without any targets it stays "passed" with
  // no entries.
  bool passed = true;
  for (const auto& report : reports) {
    passed = passed && report.outcome == Outcome::Passed;
    entries.push_back(encode(report));
  }
  return Json{{"outcome", passed ? "passed" : "failed"}, {"entries", std::move(entries)}};
}

}  // namespace

std::vector<CheckTarget> hub_parties(const std::optional<std::string>& account_service,
                                     const std::optional<std::string>& download_url,
                                     const std::vector<std::string>& update_endpoints) {
  std::vector<CheckTarget> targets;
  if (account_service && !account_service->empty()) {
    std::string base = *account_service;
    while (base.ends_with('/')) base.pop_back();
    targets.push_back({.party = "account-service",
                       .url = concat(base, "/releases/manifest"),
                       .expect = Expect::JsonService});
  }
  if (download_url) {
    // Only the host: the address itself is signed for one download and expires.
    if (auto address = parse_address(*download_url)) {
      targets.push_back({.party = "download-host",
                         .url = concat(address->origin(), "/"),
                         .expect = Expect::AnyServer});
    }
  }
  for (const auto& endpoint : update_endpoints) {
    targets.push_back({.party = "update-endpoint", .url = endpoint, .expect = Expect::JsonService});
  }
  return targets;
}

ErrorOr<void> register_diagnose_commands(CommandTable& table, DiagnoseServices services) {
  // The handler blocks its thread until the slowest check has ended, hence the worker.
  TRY(table.add(
      "diagnose_connection",
      {.runs_on = RunsOn::Worker, .handler = [services = std::move(services)](CallContext& call) {
         return diagnose(call, services);
       }}));
  return {};
}

}  // namespace hub::diagnose
