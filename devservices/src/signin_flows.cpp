/*
 * Follows a browser sign-in from its start until the session is handed over. Whoever starts a flow
 * gets an id and a poll token; the decision needs only the id, polling needs both. A flow can be
 * decided once, while it is pending and in time, and the first poll after approval takes the
 * session and removes the flow. Expiry is worked out from the clock at each call, and one mutex
 * guards the map.
 */
#include "signin_flows.h"

#include "crypto.h"
#include "files.h"

namespace devservices {

SignInFlows::Started SignInFlows::start(const std::string& email, std::chrono::seconds ttl) {
  // The id becomes 24 hex digits and the poll token 48. Both are made before the lock is taken,
  // which keeps the locked part short.
  Started started{hex_encode(random_bytes(12)), hex_encode(random_bytes(24)), Clock::now() + ttl};
  std::lock_guard lock(mutex_);
  Flow flow;
  flow.poll_token = started.poll_token;
  flow.email = email;
  flow.started = Clock::now();
  flow.expires = started.expires;
  flows_[started.flow_id] = std::move(flow);
  return started;
}

SignInFlows::Poll SignInFlows::poll(const std::string& flow_id, const std::string& poll_token) {
  std::lock_guard lock(mutex_);
  const auto found = flows_.find(flow_id);
  // An unknown id and a wrong token get the same answer, so a caller cannot learn which ids exist.
  if (found == flows_.end() || !equal_in_constant_time(found->second.poll_token, poll_token)) {
    return {PollOutcome::NotFound, std::nullopt, "Sign-in flow not found"};
  }
  Flow& flow = found->second;
  // Tested before expiry, so an approval given in time is still collected later: with a lifetime
  // of 600 seconds, approved at 599 and polled at 605, the session is delivered.
  if (flow.state == State::Approved) {
    // The answer is filled before the erase, which destroys what flow refers to.
    Poll answer{PollOutcome::Authenticated, flow.session, ""};
    flows_.erase(found);
    return answer;
  }
  // The flow stays in the map, so further polls get the same refusal.
  if (flow.state == State::Refused) return {PollOutcome::Failed, std::nullopt, flow.error};
  if (Clock::now() >= flow.expires) {
    return {PollOutcome::Expired, std::nullopt, "Sign-in flow expired"};
  }
  return {PollOutcome::Pending, std::nullopt, ""};
}

// Answers for decided and expired flows too; only decide() judges whether a decision may still be
// made.
std::optional<std::string> SignInFlows::email_of(const std::string& flow_id) const {
  std::lock_guard lock(mutex_);
  const auto found = flows_.find(flow_id);
  if (found == flows_.end()) return std::nullopt;
  return found->second.email;
}

SignInFlows::DecideOutcome SignInFlows::approve(const std::string& flow_id, Session session) {
  return decide(flow_id, State::Approved, std::move(session), "");
}

SignInFlows::DecideOutcome SignInFlows::refuse(const std::string& flow_id,
                                               const std::string& error) {
  return decide(flow_id, State::Refused, std::nullopt, error);
}

SignInFlows::DecideOutcome SignInFlows::decide(const std::string& flow_id, State state,
                                               std::optional<Session> session,
                                               const std::string& error) {
  // Checking and changing the state under one lock means that of two simultaneous decisions one
  // gets Done and the other AlreadyDecided.
  std::lock_guard lock(mutex_);
  const auto found = flows_.find(flow_id);
  if (found == flows_.end()) return DecideOutcome::NotFound;
  Flow& flow = found->second;
  if (flow.state != State::Pending) return DecideOutcome::AlreadyDecided;
  if (Clock::now() >= flow.expires) return DecideOutcome::Expired;
  flow.state = state;
  flow.session = std::move(session);
  flow.error = error;
  return DecideOutcome::Done;
}

std::optional<std::string> SignInFlows::newest_pending() const {
  std::lock_guard lock(mutex_);
  std::optional<std::string> newest;
  Clock::time_point newest_start{};
  // Ids are random, so the map's order says nothing about age and all flows have to be looked at.
  for (const auto& [id, flow] : flows_) {
    if (flow.state != State::Pending || Clock::now() >= flow.expires) continue;
    if (!newest || flow.started > newest_start) {
      newest = id;
      newest_start = flow.started;
    }
  }
  return newest;
}

Json SignInFlows::describe() const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const auto& [id, flow] : flows_) {
    // Expiry is tested last, so a decided flow keeps its decision as its label. Poll tokens and
    // sessions are left out of the list.
    const char* state = flow.state == State::Approved  ? "approved"
                        : flow.state == State::Refused ? "refused"
                        : Clock::now() >= flow.expires ? "expired"
                                                       : "pending";
    list.push_back({{"flowId", id},
                    {"email", flow.email},
                    {"state", state},
                    {"startedAt", iso_time_ms(flow.started)},
                    {"expiresAt", iso_time_ms(flow.expires)}});
  }
  return list;
}

}  // namespace devservices
