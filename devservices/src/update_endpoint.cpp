/*
 * Serves the Hub's update feed and prepares the signatures it hands out. The signatures for a
 * package are made ahead by sign_update_package and kept in Services; a request then reads the
 * update switch once and lets its mode choose the status, the version, the platforms listed and
 * which signature goes with them. Because the switch is read per request, a change shows in the
 * next answer.
 */
#include "crypto.h"
#include "files.h"
#include "http_util.h"
#include "services.h"

namespace devservices {

namespace {

// The version offered in "equal" mode, so the feed looks up to date only to a Hub that reports
// this same version.
constexpr const char* kRunningHubVersion = "0.1.9";

// The two failure modes are tested before the form, so signatureForm has no effect in them; both
// of those signatures are prehashed.
const std::string& pick(const PackageSignatures& signatures, const UpdateSwitch& mode) {
  if (mode.mode == "bad-signature") return signatures.bad;
  if (mode.mode == "foreign-key") return signatures.foreign;
  return mode.form == SignatureForm::Legacy ? signatures.legacy : signatures.prehashed;
}

void latest(Services& services, const httplib::Request&, httplib::Response& res) {
  const UpdateSwitch mode = services.switches.update();
  if (mode.mode == "no-content") {
    res.status = 204;
    return;
  }
  if (mode.mode == "not-found") return send_error(res, 404, "No update manifest here.");
  if (mode.mode == "server-error") return send_error(res, 500, "Update service unavailable.");

  // Modes other than "equal" and "older" offer the configured version, so the signature and
  // platform modes still present an update under that version.
  const std::string version = mode.mode == "equal"   ? kRunningHubVersion
                              : mode.mode == "older" ? "0.1.0"
                                                     : mode.version;
  const auto entry = [&](const BuiltFile& file, const PackageSignatures& signatures) {
    return Json{{"signature", pick(signatures, mode)},
                {"url", services.https_base() + file.url_path}};
  };
  Json platforms = Json::object();
  // The feed stays well formed but lists just a Linux entry, so a Windows client finds nothing for
  // its platform.
  if (mode.mode == "no-platform") {
    platforms["linux-x86_64"] = entry(services.installers.hub_exe, services.exe_signatures);
  } else {
    if (mode.mode != "exe-only") {
      platforms["windows-x86_64-msi"] = entry(services.installers.hub_msi, services.msi_signatures);
    }
    platforms["windows-x86_64"] = entry(services.installers.hub_exe, services.exe_signatures);
    // As the feed reads once the Debian package is in the maker's repository. A packaged copy
    // only tells of it and downloads nothing, so the entry's file is never fetched.
    if (mode.mode == "with-deb") {
      platforms["linux-x86_64-deb"] = entry(services.installers.hub_exe, services.exe_signatures);
    }
  }
  send_json(res, 200,
            Json{{"version", version},
                 {"notes", mode.notes},
                 {"pub_date", iso_time(services.started)},
                 {"platforms", platforms}});
}

}  // namespace

Result<PackageSignatures> sign_update_package(const StateDir& state, const BuiltFile& package,
                                              std::time_t timestamp) {
  const std::string name = package.path.filename().string();
  const auto sign = [&](const MinisignKey& key, std::string_view data,
                        SignatureForm form) -> Result<std::string> {
    auto text = minisign_sign(key, data, form, name, timestamp);
    if (!text) return text;
    // The feed carries the whole .minisig text, comment lines included, as one Base64 string.
    return base64_encode(*text);
  };
  PackageSignatures out;
  const std::string& bytes = *package.bytes;
  auto prehashed = sign(state.update_key, bytes, SignatureForm::Prehashed);
  auto legacy = sign(state.update_key, bytes, SignatureForm::Legacy);
  // One extra byte is signed with the right key, so the signature is well formed and its key
  // number matches, yet it does not verify against the package as served.
  auto bad = sign(state.update_key, bytes + "!", SignatureForm::Prehashed);
  auto foreign = sign(state.foreign_update_key, bytes, SignatureForm::Prehashed);
  // The results may be dereferenced only after this loop, since reading the value of a failed
  // std::expected is undefined. The first failure in this order is the one reported.
  for (auto* result : {&prehashed, &legacy, &bad, &foreign}) {
    if (!*result) return std::unexpected(result->error());
  }
  return PackageSignatures{*prehashed, *legacy, *bad, *foreign};
}

void mount_update_endpoint(httplib::Server& server, Services& services) {
  // The handler keeps a reference, so the Services object must outlive the server.
  server.Get("/hub/latest.json", [&services](const httplib::Request& req, httplib::Response& res) {
    latest(services, req, res);
  });
}

}  // namespace devservices
