#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace hub {

// A program that loads plug-ins, known by its executable's name. The pattern may hold "*" for
// any text, since names carry editions and versions ("Ableton Live 12 Suite.exe").
struct PluginHost {
  std::string pattern;
  std::string name;
};

// A running program that matched a known host.
struct RunningPluginHost {
  std::string executable;
  std::string name;
};

// Letter case does not count: Windows names files without it.
bool executable_matches(std::string_view pattern, std::string_view executable);

// The shipped list: {"hosts": {"<pattern>": "<name>", ...}}.
ErrorOr<std::vector<PluginHost>> parse_plugin_host_list(std::string_view json);

// The setting's entries, separated by ";": "<pattern>" or "<pattern>=<name>". Without a name
// the executable's own name stands, less ".exe".
std::vector<PluginHost> plugin_hosts_from_setting(std::string_view text);

// The shipped list, then the entries of HALVANE_HUB_PLUGIN_HOSTS.
std::vector<PluginHost> known_plugin_hosts();

// Each running executable that matches a known host, once, in the order of `running`.
std::vector<RunningPluginHost> match_running_hosts(const std::vector<PluginHost>& known,
                                                   const std::vector<std::string>& running);

// The programs that may have a product loaded: those the system found with its installed files
// loaded (`using_files`, whatever their names: a renamed host, a plug-in scanner, the
// product's own standalone app), then those of `running` that match a known host. Each
// executable once. One found by its files goes by the list's name when the list knows it, else
// by its executable's name less ".exe".
std::vector<RunningPluginHost> plugin_hosts_for(const std::vector<PluginHost>& known,
                                                const std::vector<std::string>& using_files,
                                                const std::vector<std::string>& running);

// plugin_hosts_for with what this computer runs now; `installed` are the product's installed
// bundles as the scan answers them (Windows path texts). Without any, the name list alone.
std::vector<RunningPluginHost> running_plugin_hosts(const std::vector<std::string>& installed);

// The page's text for an install that waits: "Close Ableton Live before installing Varnel: it
// may have Varnel loaded", each host's name once.
std::string plugin_host_text(const std::vector<RunningPluginHost>& hosts,
                             std::string_view product_name);

}  // namespace hub
