#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "result.h"

namespace devservices {

using Clock = std::chrono::system_clock;

struct Ownership {
  std::string product_id;
  std::string owned_since;
};

struct Account {
  std::string id;
  std::string email;
  std::string password;
  std::string display_name;
  std::vector<Ownership> products;
  bool forbidden = false;  // the products call answers 403
  std::optional<int> token_ttl_seconds;
  int download_limit = 100;

  bool owns(const std::string& product_id) const;
};

struct Session {
  std::string access_token;
  std::string email;
  std::string display_name;

  Json to_json() const;
};

enum class TokenProblem { Missing, Unknown, Expired };

Result<std::vector<Account>> load_accounts(const std::filesystem::path& file);

// Sessions and download counts live in memory only; a restart signs everybody out.
class AccountStore {
 public:
  AccountStore(std::vector<Account> accounts, std::chrono::seconds default_token_ttl)
      : accounts_(std::move(accounts)), default_token_ttl_(default_token_ttl) {}

  const Account* find_by_email(const std::string& email) const;
  std::optional<Session> login(const std::string& email, const std::string& password);
  Session open_session(const Account& account);
  std::expected<const Account*, TokenProblem> authenticate(const std::string& token) const;
  // Ends every session of the account (all accounts when the e-mail is empty).
  int expire_sessions(const std::string& email);

  // Counts one download start against the account's limit; false once the limit is used up.
  bool take_download(const Account& account);
  void reset_download_counts();

  const std::vector<Account>& accounts() const { return accounts_; }

 private:
  struct TokenRecord {
    std::size_t account;
    Clock::time_point expires;
  };

  std::vector<Account> accounts_;
  std::chrono::seconds default_token_ttl_;
  mutable std::mutex mutex_;
  std::map<std::string, TokenRecord> tokens_;
  std::map<std::string, int> downloads_;
};

}  // namespace devservices
