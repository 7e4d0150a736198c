#include "update/check.h"

#include "core/app_info.h"
#include "core/strings.h"
#include "update/platform_entry.h"

namespace hub::update {
namespace {

// A manifest is three levels deep. The offer copies and writes the whole document, a step per
// level on the stack, so an endpoint could otherwise end the Hub with a few hundred kilobytes.
constexpr int kManifestDepthLimit = 64;

struct Fetched {
  Json raw;
  UpdateManifest manifest;
};

// One endpoint's answer: a manifest, nothing offered (204), a failed status (no error kept),
// or a transport or reading error (kept, in case it is the last).
struct Attempt {
  std::optional<Fetched> fetched;
  bool no_content = false;
  std::optional<Error> error;
};

Attempt ask(const std::string& url, const CheckOptions& options, const Fetcher& http) {
  std::string body;
  FetchRequest request{.url = url, .timeout = options.timeout, .proxy = options.proxy};
  request.headers.emplace_back("Accept", "application/json");
  request.headers.insert(request.headers.end(), options.headers.begin(), options.headers.end());
  // Only a success has a body worth reading.
  request.on_head = [](const FetchHead& head) {
    return head.status >= 200 && head.status <= 299 && head.status != 204;
  };
  request.on_chunk = [&body](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  auto head = http.fetch(request);
  if (!head) return {.error = head.error()};
  if (head->status == 204) return {.no_content = true};
  if (head->status < 200 || head->status > 299) return {};

  // Counted on the text, so no deep tree is ever built.
  if (nested_deeper_than(body, kManifestDepthLimit)) {
    return {.error = Error(concat("the update manifest from ", url, " is nested more than ",
                                  kManifestDepthLimit, " levels deep"))};
  }
  Json raw = Json::parse(body, nullptr, false);
  if (raw.is_discarded()) {
    return {.error = Error(concat("the update manifest from ", url, " is not valid JSON"))};
  }
  auto manifest = read_update_manifest(raw);
  if (!manifest) return {.error = manifest.error()};
  return {.fetched = Fetched{std::move(raw), std::move(*manifest)}};
}

}  // namespace

Json UpdateOffer::to_json(Rid rid) const {
  return {
      {"rid", rid},
      {"currentVersion", current_version},
      {"version", version},
      {"date", date ? Json(*date) : Json(nullptr)},
      {"body", body ? Json(*body) : Json(nullptr)},
      {"rawJson", raw_json},
      {"packageManager", by_package_manager},
  };
}

ErrorOr<std::shared_ptr<UpdateOffer>> check_for_update(const UpdateSettings& settings,
                                                       const CheckOptions& options,
                                                       const Fetcher& http, InstallerKind kind) {
  if (settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  const EndpointValues values{
      .current_version = app::kVersion,
      .target = options.target ? std::string_view(*options.target) : update_os(kind),
      .arch = kUpdateArch,
      .bundle_type = installer_kind_name(kind),
  };

  std::optional<Fetched> fetched;
  std::optional<Error> last_error;
  for (const auto& endpoint : settings.endpoints) {
    auto attempt = ask(fill_endpoint_placeholders(endpoint, values), options, http);
    if (attempt.no_content) return nullptr;
    last_error = std::move(attempt.error);
    if (attempt.fetched) {
      fetched = std::move(attempt.fetched);
      break;
    }
  }
  if (!fetched) {
    if (last_error) return std::unexpected(*last_error);
    return fail("Could not fetch a valid release JSON from the remote");
  }

  // The entry is chosen before the version decides, so a manifest that lacks this computer
  // is reported even when it offers nothing new.
  auto current = TRY(parse_semver(app::kVersion));
  auto order = compare_semver(fetched->manifest.version, current);
  auto chosen = choose_platform_entry(fetched->manifest, options.target, kind);
  // The feed serves the programs that replace themselves; one without a Debian package is no
  // fault of this copy's, which the package manager updates.
  if (!chosen && kind == InstallerKind::Deb && !options.target) return nullptr;
  auto entry = TRY(std::move(chosen));
  bool due = options.allow_downgrades ? order != 0 : order > 0;
  if (!due) return nullptr;

  auto offer = std::make_shared<UpdateOffer>();
  offer->current_version = std::string(app::kVersion);
  offer->version = fetched->manifest.version_text;
  offer->date = fetched->manifest.pub_date;
  offer->body = fetched->manifest.notes;
  offer->raw_json = std::move(fetched->raw);
  offer->entry = std::move(entry);
  offer->headers = options.headers;
  offer->proxy = options.proxy;
  offer->by_package_manager = kind == InstallerKind::Deb;
  return offer;
}

}  // namespace hub::update
