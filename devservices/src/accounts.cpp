/*
 * Loads accounts from a JSON file and keeps the sessions and download counts that belong to them.
 * The loaded vector is handed to an AccountStore; login or open_session then issues a random
 * token, and authenticate turns it back into an account. Tokens point at accounts by index, so the
 * vector must keep its order while the store lives. One mutex guards the token and download maps;
 * the accounts are read without it in places, since no method changes them.
 */
#include "accounts.h"

#include <algorithm>

#include "crypto.h"
#include "files.h"

namespace devservices {

bool Account::owns(const std::string& product_id) const {
  return std::any_of(products.begin(), products.end(),
                     [&](const Ownership& owned) { return owned.product_id == product_id; });
}

Json Session::to_json() const {
  return Json{{"accessToken", access_token}, {"email", email}, {"displayName", display_name}};
}

Result<std::vector<Account>> load_accounts(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return std::unexpected(text.error());
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next test
  // catches.
  const Json document = Json::parse(*text, nullptr, false);
  if (document.is_discarded() || !document.contains("accounts")) {
    return fail(file.string() + " is not an accounts file");
  }
  std::vector<Account> accounts;
  for (const auto& entry : document["accounts"]) {
    Account account;
    account.id = entry.value("id", "");
    // Stored in lower case so that find_by_email has to fold only the address it is given.
    account.email = to_lower_ascii(entry.value("email", ""));
    account.password = entry.value("password", "");
    account.display_name = entry.value("displayName", "");
    account.forbidden = entry.value("forbidden", false);
    account.download_limit = entry.value("downloadLimit", 100);
    // Left unset when absent, which means the store's default. Zero counts as set and gives a
    // session that has expired by its first use.
    if (entry.contains("tokenTtlSeconds")) {
      account.token_ttl_seconds = entry["tokenTtlSeconds"].get<int>();
    }
    for (const auto& owned : entry.value("products", Json::array())) {
      account.products.push_back({owned.value("id", ""), owned.value("ownedSince", "")});
    }
    // One such account fails the whole file; no partial list is returned.
    if (account.id.empty() || account.email.empty()) {
      return fail(file.string() + " has an account without id or email");
    }
    accounts.push_back(std::move(account));
  }
  return accounts;
}

const Account* AccountStore::find_by_email(const std::string& email) const {
  const std::string wanted = to_lower_ascii(trim(email));
  for (const auto& account : accounts_) {
    if (account.email == wanted) return &account;
  }
  return nullptr;
}

std::optional<Session> AccountStore::login(const std::string& email, const std::string& password) {
  const Account* account = find_by_email(email);
  if (account == nullptr || !equal_in_constant_time(account->password, password)) {
    return std::nullopt;
  }
  return open_session(*account);
}

// Checks no password; that is the caller's part. The account must be an element of accounts_
// itself, not a copy, because its index is worked out from its address.
Session AccountStore::open_session(const Account& account) {
  const auto ttl = account.token_ttl_seconds ? std::chrono::seconds(*account.token_ttl_seconds)
                                             : default_token_ttl_;
  std::string token = "hvs_" + hex_encode(random_bytes(24));
  const auto index = static_cast<std::size_t>(&account - accounts_.data());
  {
    std::lock_guard lock(mutex_);
    tokens_[token] = TokenRecord{index, Clock::now() + ttl};
  }
  return Session{std::move(token), account.email, account.display_name};
}

std::expected<const Account*, TokenProblem> AccountStore::authenticate(
    const std::string& token) const {
  if (token.empty()) return std::unexpected(TokenProblem::Missing);
  std::lock_guard lock(mutex_);
  const auto found = tokens_.find(token);
  if (found == tokens_.end()) return std::unexpected(TokenProblem::Unknown);
  // A session is over at the very instant of its expiry. Expired tokens stay in the map, which is
  // how they are told apart from unknown ones.
  if (Clock::now() >= found->second.expires) return std::unexpected(TokenProblem::Expired);
  return &accounts_[found->second.account];
}

int AccountStore::expire_sessions(const std::string& email) {
  const std::string wanted = to_lower_ascii(trim(email));
  std::lock_guard lock(mutex_);
  int count = 0;
  for (auto& [token, record] : tokens_) {
    // An empty e-mail skips nobody.
    if (!wanted.empty() && accounts_[record.account].email != wanted) continue;
    // Sessions that had already run out are not counted, though their expiry is moved to now as
    // well.
    if (record.expires > Clock::now()) ++count;
    record.expires = Clock::now();
  }
  return count;
}

bool AccountStore::take_download(const Account& account) {
  std::lock_guard lock(mutex_);
  // The first use creates the count at zero. With a limit of 2, calls one and two pass and the
  // third is refused without counting; a limit of 0 refuses the first.
  int& used = downloads_[account.id];
  if (used >= account.download_limit) return false;
  ++used;
  return true;
}

void AccountStore::reset_download_counts() {
  std::lock_guard lock(mutex_);
  downloads_.clear();
}

}  // namespace devservices
