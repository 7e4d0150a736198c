/*
 * Works out from the environment which proxy applies to an address, and why. The target's scheme
 * picks the variables, first_set() takes the first one with a value, and the no_proxy list can
 * rule it out before the address is parsed. The url is filled in only for a proxy that can be
 * used, while the variable and the shown text are kept for excluded and unusable ones too.
 */
#include "net/proxy_environment.h"

#include "core/shown_address.h"
#include "core/strings.h"
#include "platform/platform.h"

namespace hub {
namespace {

// An empty variable counts as unset, so an empty https_proxy lets HTTPS_PROXY be tried.
std::optional<std::pair<std::string, std::string>> first_set(
    std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = platform::env(name); value && !value->empty()) {
      return std::pair{std::string(name), *value};
    }
  }
  return std::nullopt;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return text;
}

bool excluded(const std::string& no_proxy, const std::string& host) {
  std::string name = lower(host);
  std::size_t at = 0;
  while (at <= no_proxy.size()) {
    auto comma = no_proxy.find(',', at);
    auto entry = no_proxy.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    // Moved on before the blank-entry check, so "a,,b" cannot loop forever; size() + 1 ends the
    // loop after the last entry.
    at = comma == std::string::npos ? no_proxy.size() + 1 : comma + 1;
    auto first = entry.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    entry = lower(entry.substr(first, entry.find_last_not_of(" \t") - first + 1));
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.erase(0, 1);
    if (name == entry ||
        (name.size() > entry.size() && name.ends_with(concat(".", entry)) && !entry.empty())) {
      return true;
    }
  }
  return false;
}

}  // namespace

ProxyChoice proxy_from_environment(const diagnose::Address& target) {
  using diagnose::Cause;
  auto found = target.scheme == "https"
                   ? first_set({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                   : first_set({"http_proxy", "all_proxy", "ALL_PROXY"});
  ProxyChoice choice;
  if (!found) return choice;
  choice.variable = found->first;
  std::string url = found->second;
  if (url.find("://") == std::string::npos) url = concat("http://", url);
  choice.shown = shown_address(url);
  while (choice.shown.ends_with('/')) choice.shown.pop_back();
  if (auto no_proxy = first_set({"no_proxy", "NO_PROXY"});
      no_proxy && excluded(no_proxy->second, target.host)) {
    choice.cause = Cause::ProxyExcluded;
    return choice;
  }
  choice.address = diagnose::parse_address(url);
  choice.cause = choice.address ? Cause::ProxyFromEnvironment : Cause::ProxyUnusable;
  if (choice.address) choice.url = url;
  return choice;
}

}  // namespace hub
