/*
 * Answers JSON calls for signing in by password or through a browser, reading the release
 * manifest, listing owned products and starting a download. Both kinds of sign-in end in a session
 * whose access token the products and download calls need as their bearer token; the manifest
 * needs none. Starting a download sends no file bytes: it answers with a link that expires and
 * carries an HMAC. The handlers keep no state of their own and work on the shared Services, which
 * mount_account_api ties to the routes.
 */
#include "canonical_json.h"
#include "crypto.h"
#include "files.h"
#include "http_util.h"
#include "manifest.h"
#include "services.h"

namespace devservices {

namespace {

// The account behind the request's bearer token, or an answer already written.
const Account* signed_in_account(Services& services, const httplib::Request& req,
                                 httplib::Response& res) {
  // The pointer leads into the store's own account list. No AccountStore method adds or removes
  // accounts, so it stays good for the rest of the request.
  auto account = services.accounts.authenticate(bearer_token(req));
  if (!account) {
    // A missing token and an unknown one share the second text; both texts go out with 401.
    send_error(res, 401,
               account.error() == TokenProblem::Expired
                   ? "Session expired. Sign in again to refresh your products."
                   : "Sign in to see your products.");
    return nullptr;
  }
  // The token is good at this point, so the answer is 403: a new sign-in would not change it.
  if ((*account)->forbidden) {
    send_error(res, 403, "This account has no access to Halvane products.");
    return nullptr;
  }
  return *account;
}

// A body that json_body rejects is read as two empty fields and so gets the same 400 as blank
// ones.
void login(Services& services, const httplib::Request& req, httplib::Response& res) {
  const auto body = json_body(req);
  const std::string email = body ? text_member(*body, "email") : "";
  const std::string password = body ? text_member(*body, "password") : "";
  if (email.empty() || password.empty()) {
    send_error(res, 400, "Email and password are required.");
    return;
  }
  const auto session = services.accounts.login(email, password);
  // AccountStore::login returns nothing both for an unknown e-mail and for a wrong password, so
  // the message cannot say which it was.
  if (!session) {
    send_error(res, 401, "Email or password is incorrect.");
    return;
  }
  send_json(res, 200, session->to_json());
}

// The e-mail is only trimmed and checked for being blank; this handler does not look up whether an
// account uses it.
void start_browser_sign_in(Services& services, const httplib::Request& req,
                           httplib::Response& res) {
  const auto body = json_body(req);
  const std::string email = trim(body ? text_member(*body, "email") : "");
  if (email.empty()) {
    send_error(res, 400, "Email is required.");
    return;
  }
  const auto flow = services.flows.start(email, services.switches.signin_ttl());
  // The link carries the flow id alone. The poll token is returned beside it, and the caller must
  // send both back to browser_sign_in_status.
  send_json(res, 200,
            Json{{"authorizeUrl", services.https_base() + "/auth/approve?flow=" + flow.flow_id},
                 {"flowId", flow.flow_id},
                 {"pollToken", flow.poll_token},
                 {"expiresAt", iso_time_ms(flow.expires)}});
}

// Meant to be called repeatedly: pending is a normal 200 answer, while the outcomes that end the
// flow without a session get an error status.
void browser_sign_in_status(Services& services, const httplib::Request& req,
                            httplib::Response& res) {
  const auto body = json_body(req);
  // A bad body is polled as two empty strings, which leaves the verdict and its wording to the
  // flows object.
  const auto poll = services.flows.poll(body ? text_member(*body, "flowId") : "",
                                        body ? text_member(*body, "pollToken") : "");
  using Outcome = SignInFlows::PollOutcome;
  switch (poll.outcome) {
    case Outcome::Pending:
      send_json(res, 200, Json{{"status", "pending"}});
      return;
    case Outcome::Authenticated:
      // The session is dereferenced in this case alone, so a poll that reports Authenticated must
      // have filled it.
      send_json(res, 200, Json{{"status", "authenticated"}, {"session", poll.session->to_json()}});
      return;
    case Outcome::NotFound:
      send_error(res, 404, poll.error);
      return;
    case Outcome::Expired:
      send_error(res, 410, poll.error);
      return;
    case Outcome::Failed:
      send_error(res, 400, poll.error);
      return;
  }
}

void release_manifest(Services& services, const httplib::Request&, httplib::Response& res) {
  // Read once, so the document and the source header below follow the same switch value even if an
  // admin call changes it meanwhile.
  const ManifestSwitch mode = services.switches.manifest();
  auto manifest = manifest_document(services, mode);
  if (!manifest) {
    send_error(res, 500, manifest.error().message);
    return;
  }
  // The value "absent" leaves the header out; other values are sent as they stand.
  if (mode.source != "absent") res.set_header("X-Software-Center-Manifest-Source", mode.source);
  send_json(res, 200, *manifest);
}

void owned_products(Services& services, const httplib::Request& req, httplib::Response& res) {
  const Account* account = signed_in_account(services, req, res);
  if (account == nullptr) return;
  Json products = Json::array();
  for (const auto& owned : account->products) {
    const Json* product = services.catalogue.product(owned.product_id);
    // An owned id that the catalogue no longer knows is left out of the list instead of failing
    // the whole call.
    if (product == nullptr) continue;
    Json entry;
    // Only these members leave the catalogue entry. One the product lacks is omitted rather than
    // sent as null.
    for (const char* member : {"id", "name", "type", "tagline", "accent", "formats"}) {
      if (product->contains(member)) entry[member] = product->at(member);
    }
    entry["ownedSince"] = owned.owned_since;
    products.push_back(std::move(entry));
  }
  send_json(res, 200, Json{{"products", products}});
}

// The checks run from sign-in to fields, ownership, release and daily limit. The limit comes last
// because take_download counts as it checks, so a request refused earlier costs the account
// nothing.
void start_download(Services& services, const httplib::Request& req, httplib::Response& res) {
  const Account* account = signed_in_account(services, req, res);
  if (account == nullptr) return;
  const auto body = json_body(req);
  const std::string product_id = body ? text_member(*body, "productId") : "";
  const std::string platform = body ? text_member(*body, "platform") : "";
  const std::string channel = body ? text_member(*body, "channel") : "";
  const std::string version = body ? text_member(*body, "version") : "";
  if (product_id.empty() || platform.empty() || channel.empty() || version.empty()) {
    send_error(res, 400, "productId, platform, channel and version are required.");
    return;
  }
  if (!account->owns(product_id)) {
    send_error(res, 403, "This account does not own " + product_id + ".");
    return;
  }
  const auto& releases = services.catalogue.releases;
  std::size_t index = 0;
  // All four fields must match, and the first match wins. The position is kept, not just the
  // release, because it also picks the installer below.
  while (index < releases.size() &&
         !(releases[index].product_id == product_id && releases[index].platform == platform &&
           releases[index].channel == channel && releases[index].version == version)) {
    ++index;
  }
  if (index == releases.size()) {
    send_error(
        res, 404,
        "No release " + product_id + " " + version + " for " + platform + " on " + channel + ".");
    return;
  }
  if (!services.accounts.take_download(*account)) {
    send_error(res, 429, "Daily download limit reached for this account. Try again tomorrow.");
    return;
  }
  // installers.products must run parallel to catalogue.releases: same order, one entry for each
  // release.
  const std::string path = services.installers.products[index].url_path;
  // Swaps the leading "/downloads" for "/signed", so "/downloads/a.exe" becomes "/signed/a.exe".
  // The prefix is cut by length and not compared, so url_path has to start with it.
  const std::string signed_path = "/signed" + path.substr(std::string("/downloads").size());
  // Whole seconds since the epoch; the same number goes into the HMAC and into the link.
  const auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                           (Clock::now() + services.options.download_ttl).time_since_epoch())
                           .count();
  // Covers path, account id and expiry, joined by line feeds. Whatever checks the link must
  // rebuild exactly this text, so a change of order or separator has to be made on both sides.
  const std::string token = hex_encode(hmac_sha256(
      services.download_secret, signed_path + "\n" + account->id + "\n" + std::to_string(expires)));
  send_json(res, 200,
            Json{{"downloadUrl", services.https_base() + signed_path + "?account=" + account->id +
                                     "&expires=" + std::to_string(expires) + "&token=" + token}});
}

}  // namespace

// Services is held by reference in the routes, so it must outlive the server.
void mount_account_api(httplib::Server& server, Services& services) {
  const auto bind = [&services](auto handler) {
    // The handler is captured by value because the returned lambda lives on in the server after
    // bind has returned.
    return [&services, handler](const httplib::Request& req, httplib::Response& res) {
      handler(services, req, res);
    };
  };
  server.Post("/auth/login", bind(login));
  server.Post("/auth/shopify/start", bind(start_browser_sign_in));
  server.Post("/auth/shopify/status", bind(browser_sign_in_status));
  server.Get("/releases/manifest", bind(release_manifest));
  server.Get("/me/products", bind(owned_products));
  server.Post("/downloads/start", bind(start_download));
}

}  // namespace devservices
