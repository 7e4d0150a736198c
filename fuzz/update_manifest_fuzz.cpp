// The update endpoint's answer: read as the update check reads it, its version ordered against
// the running one and the platform entry chosen for every kind of installed copy.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/app_info.h"
#include "update/check.h"
#include "update/platform_entry.h"
#include "update/semver.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// An endpoint that answers 200 with the fuzzer's bytes as the body.
class Endpoint : public hub::Fetcher {
 public:
  // Keeps only a view, so the fuzzer's bytes must outlive the endpoint.
  explicit Endpoint(std::string_view body) : body_(body) {}
  hub::ErrorOr<hub::FetchHead> fetch(const hub::FetchRequest& request) const override {
    hub::FetchHead head{.status = 200, .reason = "OK", .final_url = request.url};
    // A caller that refuses the head gets no body, yet the fetch still returns the head and not an
    // error.
    if (request.on_head && !request.on_head(head)) return head;
    if (request.on_chunk) request.on_chunk(body_);
    return head;
  }

 private:
  std::string_view body_;
};

// Swapping the arguments must flip the sign: if 1.2.0 against 1.3.0 is negative, the reverse must
// be positive. Equality must hold both ways, and a version must equal itself.
void check_ordering(const hub::update::SemVer& a, const hub::update::SemVer& b) {
  auto forward = hub::update::compare_semver(a, b);
  auto backward = hub::update::compare_semver(b, a);
  check((forward < 0) == (backward > 0) && (forward == 0) == (backward == 0));
  check(hub::update::compare_semver(a, a) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  Endpoint endpoint(body);
  hub::update::UpdateSettings settings{.endpoints = {"https://updates.example/hub/latest.json"}};
  using hub::update::InstallerKind;
  // Three kinds with downgrades off and on make six checks of the same body.
  for (auto kind : {InstallerKind::Unknown, InstallerKind::Msi, InstallerKind::Nsis}) {
    for (bool downgrades : {false, true}) {
      hub::update::CheckOptions options{.allow_downgrades = downgrades};
      auto offer = hub::update::check_for_update(settings, options, endpoint, kind);
      // The outer test is whether the check succeeded, the inner whether it offered an update.
      if (offer && *offer) {
        auto answer = (*offer)->to_json(1);
        (void)answer.dump(-1, ' ', true, hub::Json::error_handler_t::replace);
        check(hub::update::parse_semver((*offer)->version).has_value());
      }
    }
  }

  // The body is read again directly, so the rules below are tested even when no update was
  // offered.
  auto document = hub::Json::parse(body, nullptr, false);
  if (document.is_discarded()) return 0;
  auto manifest = hub::update::read_update_manifest(document);
  if (!manifest) return 0;
  auto reread = hub::update::parse_semver(manifest->version_text);
  // The version text and the parsed version are kept side by side and must not disagree.
  check(reread.has_value() && hub::update::compare_semver(*reread, manifest->version) == 0);
  auto running = hub::update::parse_semver(hub::app::kVersion);
  // This depends on the built-in version alone, not on the input, and must hold before running is
  // dereferenced.
  check(running.has_value());
  check_ordering(manifest->version, *running);
  if (manifest->platforms) {
    for (const auto& [key, entry] : *manifest->platforms) {
      auto chosen = hub::update::choose_platform_entry(*manifest, key, InstallerKind::Unknown);
      // An entry can be listed without holding a value, so choosing by its key must succeed
      // exactly when it holds one.
      check(chosen.has_value() == entry.has_value());
    }
  }
  return 0;
}
