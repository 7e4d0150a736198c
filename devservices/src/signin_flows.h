#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "accounts.h"
#include "json.h"

namespace devservices {

// Browser sign-in flows: started by the Hub, decided by a person on the approval page,
// polled by the Hub until they end.
class SignInFlows {
 public:
  struct Started {
    std::string flow_id;
    std::string poll_token;
    Clock::time_point expires;
  };

  enum class PollOutcome { Pending, Authenticated, NotFound, Expired, Failed };
  struct Poll {
    PollOutcome outcome;
    std::optional<Session> session;
    std::string error;
  };

  enum class DecideOutcome { Done, NotFound, Expired, AlreadyDecided };

  Started start(const std::string& email, std::chrono::seconds ttl);
  // An authenticated answer is given once; the flow is gone afterwards.
  Poll poll(const std::string& flow_id, const std::string& poll_token);

  std::optional<std::string> email_of(const std::string& flow_id) const;
  DecideOutcome approve(const std::string& flow_id, Session session);
  DecideOutcome refuse(const std::string& flow_id, const std::string& error);
  // The newest flow still waiting for a decision, for tests that drive the Hub.
  std::optional<std::string> newest_pending() const;
  Json describe() const;

 private:
  enum class State { Pending, Approved, Refused };
  struct Flow {
    std::string poll_token;
    std::string email;
    Clock::time_point started;
    Clock::time_point expires;
    State state = State::Pending;
    std::optional<Session> session;
    std::string error;
  };

  DecideOutcome decide(const std::string& flow_id, State state, std::optional<Session> session,
                       const std::string& error);

  mutable std::mutex mutex_;
  std::map<std::string, Flow> flows_;
};

}  // namespace devservices
