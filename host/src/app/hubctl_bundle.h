#pragma once

#include <optional>
#include <span>
#include <string>

namespace hub {

// hubctl bundle verify DIR
// hubctl bundle install DIR [--product ID]... [--ignore-running-hosts] [--allow-downgrade]
// `arguments` follow the word "bundle". Answers the process's exit status; nothing when the
// arguments are none of these.
std::optional<int> run_bundle_command(std::span<const std::string> arguments);

}  // namespace hub
