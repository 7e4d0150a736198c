/*
 * Builds the JSON document that tells scripts how to reach and use the running services:
 * addresses, key files, accounts and installers. summary_document gathers it from Services without
 * changing anything. account_role puts an account's special behaviour into words, and file_entry
 * gives product installers and Hub packages the same shape.
 */
#include "summary.h"

#include <unistd.h>

#include "crypto.h"

namespace devservices {

namespace {

// The first matching rule wins, so the order ranks what is most worth knowing. An account with
// three products and a token lifetime of 60 reads "tokens expire after 60 s", and its products go
// unmentioned.
std::string account_role(const Account& account) {
  if (account.forbidden) return "products call answers 403";
  if (account.products.empty()) return "owns nothing";
  if (account.token_ttl_seconds) {
    return "tokens expire after " + std::to_string(*account.token_ttl_seconds) + " s";
  }
  // Only limits below 10 are worth a mention: 3 gives "download limit of 3", while 10 falls
  // through to the product count.
  if (account.download_limit < 10) {
    return "download limit of " + std::to_string(account.download_limit);
  }
  return "owns " + std::to_string(account.products.size()) + " products";
}

// The URL is a plain join, so url_path has to bring its own leading slash.
Json file_entry(const Services& services, const BuiltFile& file) {
  return Json{{"path", file.url_path},
              {"url", services.https_base() + file.url_path},
              {"sha256", file.sha256},
              {"sizeBytes", file.size},
              {"file", file.path.string()}};
}

}  // namespace

Json summary_document(const Services& services) {
  const auto& root = services.state.root;
  Json accounts = Json::array();
  for (const auto& account : services.accounts.accounts()) {
    accounts.push_back(Json{{"email", account.email},
                            {"password", account.password},
                            {"displayName", account.display_name},
                            {"role", account_role(account)}});
  }
  Json installers = Json::array();
  // The two lists run in parallel: entry i of both must be the same product, and the catalogue
  // needs at least as many releases as there are installers.
  for (std::size_t i = 0; i < services.installers.products.size(); ++i) {
    Json entry = file_entry(services, services.installers.products[i]);
    entry["productId"] = services.catalogue.releases[i].product_id;
    entry["version"] = services.catalogue.releases[i].version;
    entry["inManifest"] = services.catalogue.releases[i].listed;
    installers.push_back(std::move(entry));
  }
  // The first account serves as the demo account, so the list must not be empty and its order
  // matters.
  const auto& demo = services.accounts.accounts().front();
  // The key file names repeat those written by open_state_dir and must change with them.
  // "updatePublicKey" is a path, while "updatePubkey" is the whole text of that file in base64.
  return Json{{"pid", static_cast<int>(getpid())},
              {"apiUrl", services.api_base()},
              {"httpsUrl", services.https_base()},
              {"apiPort", services.api_port},
              {"httpsPort", services.https_port},
              {"updateEndpoint", services.https_base() + "/hub/latest.json"},
              {"stateDir", root.string()},
              {"caCertificate", services.state.tls.ca_certificate.string()},
              {"manifestPublicKey", (root / "manifest-public.pem").string()},
              {"manifestKeyId", "production"},
              {"updatePublicKey", (root / "update.pub").string()},
              {"updatePubkey", base64_encode(services.state.update_public_file)},
              {"requestLog", services.state.request_log().string()},
              {"demoAccount", {{"email", demo.email}, {"password", demo.password}}},
              {"accounts", accounts},
              {"installers", installers},
              {"hubUpdate",
               {{"version", services.options.hub_version},
                {"msi", file_entry(services, services.installers.hub_msi)},
                {"exe", file_entry(services, services.installers.hub_exe)}}}};
}

}  // namespace devservices
