#include "products/plugin_hosts.h"

#include <algorithm>
#include <filesystem>

#include "core/json.h"
#include "core/strings.h"
#include "core/text.h"
#include "platform/platform.h"
#include "products/plugin_host_list.h"

namespace hub {

bool executable_matches(std::string_view pattern, std::string_view executable) {
  std::string p = ascii_lower(pattern);
  std::string text = ascii_lower(executable);
  // Greedy match with one step back to the last "*": linear enough for names this short.
  std::size_t pi = 0, ti = 0, star = std::string::npos, resume = 0;
  while (ti < text.size()) {
    // Tested before the literal comparison, so "*" in a pattern is a wildcard even against a "*"
    // in the text. It first stands for nothing and grows only on a mismatch.
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      resume = ti;
    } else if (pi < p.size() && p[pi] == text[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string::npos) {
      // Lets the last "*" take one more character and tries again. With "a*c" and "abcc", the "*"
      // takes "b", the first "c" matches too early, and the "*" then grows to "bc" so that the
      // last "c" ends the match.
      pi = star + 1;
      ti = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

ErrorOr<std::vector<PluginHost>> parse_plugin_host_list(std::string_view json) {
  auto document = Json::parse(json, nullptr, false);
  // The parse is told not to throw, so bad text arrives here as a discarded value.
  if (document.is_discarded() || !document.is_object()) return fail("plug-in host list: not JSON");
  auto hosts = document.find("hosts");
  if (hosts == document.end() || !hosts->is_object()) {
    return fail("plug-in host list: no \"hosts\" object");
  }
  std::vector<PluginHost> list;
  for (const auto& [pattern, name] : hosts->items()) {
    if (!name.is_string() || pattern.empty()) {
      return fail("plug-in host list: each entry names a program");
    }
    list.push_back({pattern, name.get<std::string>()});
  }
  return list;
}

std::vector<PluginHost> plugin_hosts_from_setting(std::string_view text) {
  std::vector<PluginHost> list;
  while (!text.empty()) {
    auto end = text.find(';');
    // Without a ";" the end is npos and substr takes the whole rest. "Live*.exe=Live; foo.exe;"
    // gives Live*.exe named Live, then foo.exe named foo.
    std::string_view entry = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::string_view pattern = entry;
    std::string_view name;
    if (auto equals = entry.find('='); equals != std::string_view::npos) {
      pattern = entry.substr(0, equals);
      name = trim_unicode_whitespace(entry.substr(equals + 1));
    }
    pattern = trim_unicode_whitespace(pattern);
    // Skips blank entries, such as those from a doubled or trailing ";", and entries with a name
    // but no pattern.
    if (pattern.empty()) continue;
    if (name.empty()) {
      name = pattern;
      // A pattern that is just ".exe" keeps its text, so the name does not become empty.
      if (name.size() > 4 && ascii_lower(name.substr(name.size() - 4)) == ".exe") {
        name.remove_suffix(4);
      }
    }
    list.push_back({std::string(pattern), std::string(name)});
  }
  return list;
}

std::vector<PluginHost> known_plugin_hosts() {
  // The shipped list is checked by the tests; a broken one must not stop an install.
  auto list = parse_plugin_host_list(kShippedPluginHosts).value_or(std::vector<PluginHost>{});
  if (auto setting = platform::env("HALVANE_HUB_PLUGIN_HOSTS")) {
    auto added = plugin_hosts_from_setting(*setting);
    // Added last, so an entry of the setting cannot rename a program that a shipped pattern
    // already matches.
    list.insert(list.end(), added.begin(), added.end());
  }
  return list;
}

std::vector<RunningPluginHost> match_running_hosts(const std::vector<PluginHost>& known,
                                                   const std::vector<std::string>& running) {
  std::vector<RunningPluginHost> found;
  for (const auto& executable : running) {
    auto host = std::ranges::find_if(
        known, [&](const PluginHost& h) { return executable_matches(h.pattern, executable); });
    if (host == known.end()) continue;
    // Several processes of one program differ at most in letter case here; the first spelling is
    // kept.
    bool seen = std::ranges::any_of(found, [&](const RunningPluginHost& r) {
      return ascii_lower(r.executable) == ascii_lower(executable);
    });
    if (!seen) found.push_back({executable, host->name});
  }
  return found;
}

std::vector<RunningPluginHost> plugin_hosts_for(const std::vector<PluginHost>& known,
                                                const std::vector<std::string>& using_files,
                                                const std::vector<std::string>& running) {
  std::vector<RunningPluginHost> found;
  auto seen = [&](const std::string& executable) {
    return std::ranges::any_of(found, [&](const RunningPluginHost& r) {
      return ascii_lower(r.executable) == ascii_lower(executable);
    });
  };
  for (const auto& executable : using_files) {
    if (seen(executable)) continue;
    auto listed = match_running_hosts(known, {executable});
    if (!listed.empty()) {
      found.push_back(listed.front());
      continue;
    }
    std::string name = executable;
    if (name.size() > 4 && ascii_lower(name.substr(name.size() - 4)) == ".exe")
      name.resize(name.size() - 4);
    found.push_back({executable, name});
  }
  for (auto& host : match_running_hosts(known, running)) {
    if (!seen(host.executable)) found.push_back(std::move(host));
  }
  return found;
}

std::vector<RunningPluginHost> running_plugin_hosts(const std::vector<std::string>& installed) {
  std::vector<std::filesystem::path> paths;
  for (const auto& text : installed) {
    if (text.empty()) continue;
    if (auto native = platform::windows_path_to_native(text)) paths.push_back(std::move(*native));
  }
  auto using_files = paths.empty() ? std::vector<std::string>{} : platform::processes_using(paths);
  return plugin_hosts_for(known_plugin_hosts(), using_files, platform::running_executables());
}

std::string plugin_host_text(const std::vector<RunningPluginHost>& hosts,
                             std::string_view product_name) {
  std::vector<std::string> names;
  for (const auto& host : hosts) {
    // Different executables can share a host name, so the count that picks "it" or "they" is of
    // names, not programs.
    if (std::ranges::find(names, host.name) == names.end()) names.push_back(host.name);
  }
  std::string listed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names read "A, B and C", two read "A and B".
    if (i > 0) listed += i + 1 == names.size() ? " and " : ", ";
    listed += names[i];
  }
  return concat("Close ", listed, " before installing ", product_name, ": ",
                names.size() == 1 ? "it" : "they", " may have ", product_name, " loaded");
}

}  // namespace hub
