// The page's call arguments: JSON text read by the bridge, decoded into product records the way
// each product command does, and written back as the records the host answers with.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/args.h"
#include "records/records.h"

namespace {

void check(bool condition) {
  // Unlike assert, abort also fires in builds that define NDEBUG, so a broken rule always ends the
  // run as a crash.
  if (!condition) std::abort();
}

// The reply travels as text; reading it back must give the same record.
hub::Json through_text(const hub::Json& value) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw.
  auto text = value.dump(-1, ' ', true, hub::Json::error_handler_t::replace);
  auto back = hub::Json::parse(text, nullptr, false);
  check(!back.is_discarded());
  return back;
}

// Answers each product from its first install target that has a Windows path. Every product gets
// exactly one answer, in order, so answers, written and products can be compared by index.
void scan_installed_products(const hub::Json& args) {
  hub::Args call(args, "scan_installed_products");
  auto products = call.record<std::vector<hub::Product>>("products", hub::decode_products);
  if (!products) return;
  std::vector<hub::InstalledProduct> answers;
  for (const auto& product : *products) {
    hub::InstalledProduct answer{.product_id = product.id};
    for (const auto& target : product.install_targets) {
      if (!target.windows_vst3_path) continue;
      answer.installed = true;
      answer.path = target.windows_vst3_path;
      // Calling front() on an empty list is undefined, so a target without formats leaves the
      // format unset.
      answer.format = target.formats.empty() ? std::nullopt
                                             : std::optional<std::string>(target.formats.front());
      answer.version = target.bundle_name;
      break;
    }
    answers.push_back(std::move(answer));
  }
  auto written = through_text(hub::encode(answers));
  // The size is settled before the loop because indexing a mutable JSON array past its end adds
  // nulls instead of failing.
  check(written.is_array() && written.size() == products->size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    check(written[i]["productId"] == answers[i].product_id);
    check(written[i]["installed"] == answers[i].installed);
    // An unset path must be written as null, and a set one must not.
    check(written[i]["path"].is_null() == !answers[i].path);
  }
  // What was decoded once decodes the same after the page's text is written out again.
  auto again = hub::decode_products(through_text(args["products"]), "products");
  check(again && again->size() == products->size());
  for (std::size_t i = 0; i < products->size(); ++i) {
    check((*again)[i].id == (*products)[i].id);
    check((*again)[i].install_targets.size() == (*products)[i].install_targets.size());
  }
}

void download_installer(const hub::Json& args) {
  hub::Args call(args, "download_installer");
  auto release = call.record<hub::ProductRelease>("release", hub::decode_release);
  if (!release) return;
  // An unreadable argument ends the command here; one that is merely absent falls back to the
  // release's own URL below.
  auto url = call.optional_text("downloadUrl");
  if (!url) return;
  // Nothing is downloaded. The size is the length of the version text, so "1.0.13" gives 6, and it
  // only has to survive the round trip.
  hub::DownloadedInstaller answer{.path = url->value_or(release->url),
                                  .sha256 = release->sha256,
                                  .size_bytes = release->version.size()};
  auto written = through_text(hub::encode(answer));
  check(written["path"] == answer.path && written["sha256"] == answer.sha256 &&
        written["sizeBytes"] == answer.size_bytes);
}

// Runs only the argument readers and drops their results, refusals included, so a crash is all
// this can reveal.
void other_commands(const hub::Json& args) {
  hub::Args launch(args, "launch_installer");
  (void)launch.text("path");
  hub::Args update(args, "hub_update_check");
  (void)update.optional_whole("timeout");
  (void)update.optional_text("proxy");
  (void)update.optional_text("target");
  (void)update.optional_flag("allowDowngrades");
  (void)update.whole("rid");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto args = hub::Json::parse(text, nullptr, false);
  if (args.is_discarded()) return 0;
  // The three share the same read-only arguments, and one that returns early does not keep the
  // next from running.
  scan_installed_products(args);
  download_installer(args);
  other_commands(args);
  return 0;
}
