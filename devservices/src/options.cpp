/*
 * Turns the command line into an Options value or an error text for main to print. Defaults stand
 * until an argument replaces them. Flags are read alone, every other option as a name followed by
 * its value, and the first failure ends parsing. No path is opened here, so a wrong one shows up
 * only when main uses it.
 */
#include "options.h"

#include <charconv>
#include <string_view>

namespace devservices {

namespace {

// The whole text must be the number: for "80x" from_chars stops at the x, short of the end, and
// the value is refused. Empty text and numbers too large for int come back through ec, while "-1"
// parses and then fails the range.
Result<int> whole_number(std::string_view name, std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return fail(std::string(name) + " needs a whole number from " + std::to_string(low) + " to " +
                std::to_string(high));
  }
  return value;
}

// Checks the characters, not their arrangement: "0.2.0-rc1" passes, while capitals, spaces and
// slashes do not.
bool plain_version(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

}  // namespace

// The defaults in parentheses are written by hand and must be changed together with those in
// options.h, where 28800 stands as 8 * 60 * 60.
const char* usage_text() {
  return "usage: halvane-devservices [options]\n"
         "  --state-dir DIR        keys, certificates, installers, request log (.devservices)\n"
         "  --fixtures DIR         accounts.json and catalogue.json (the source tree's fixtures)\n"
         "  --api-port N           account API over HTTP on 127.0.0.1 (8787; 0 = any free port)\n"
         "  --https-port N         sign-in page, downloads, Hub updates (8443; 0 = any free port)\n"
         "  --public-host NAME     127.0.0.1 or localhost in the HTTPS addresses handed out "
         "(127.0.0.1)\n"
         "  --hub-version V        Hub version offered by /hub/latest.json (0.2.0)\n"
         "  --hub-notes TEXT       release notes of that offer\n"
         "  --hub-msi FILE         offer this MSI package as that version's MSI entry\n"
         "  --hub-setup FILE       offer this setup program as that version's executable entry\n"
         "  --signin-ttl SECONDS   lifetime of a browser sign-in flow (600)\n"
         "  --token-ttl SECONDS    lifetime of an access token unless the account sets one "
         "(28800)\n"
         "  --download-ttl SECONDS lifetime of a download address (300)\n"
         "  --allow-origin ORIGIN  one more page origin allowed by CORS (repeatable)\n"
         "  --print-digests        build the installers, print path and SHA-256 of each, and "
         "exit\n";
}

// A repeated option overwrites the earlier value, except --allow-origin, which adds to the list.
// --help does not end the loop, so a bad argument after it is still an error.
Result<Options> parse_options(int argc, char** argv) {
  Options options;
  // Fixed at compile time by a macro, so the default does not depend on the working directory.
  options.fixtures = HALVANE_DEVSERVICES_FIXTURES;
  options.allowed_origins = {"hv://localhost", "http://halvane-hub.localhost",
                             "http://127.0.0.1:1420", "http://localhost:1420",
                             "http://127.0.0.1:4173"};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--print-digests") {
      options.print_digests = true;
      continue;
    }
    // Comes before the name is checked, so an unknown option at the very end is reported as
    // lacking a value. The next argument is taken whatever it looks like: "--hub-notes --help"
    // sets the notes to "--help".
    if (i + 1 >= argc) return fail(std::string(arg) + " needs a value\n" + usage_text());
    const std::string value = argv[++i];
    // Starts as a success, so options without a number pass the check at the end of the round.
    Result<int> number = 0;
    if (arg == "--state-dir") {
      options.state_dir = value;
    } else if (arg == "--fixtures") {
      options.fixtures = value;
    } else if (arg == "--api-port" || arg == "--https-port") {
      // On failure the value_or below stores 0, but that never gets out, because the check at the
      // end of the round returns the error instead.
      number = whole_number(arg, value, 0, 65535);
      (arg == "--api-port" ? options.api_port : options.https_port) = number.value_or(0);
    } else if (arg == "--public-host") {
      // Both names are in the server certificate; clients that match no IP-address names
      // (Wine's TLS checks) need the DNS one.
      if (value != "127.0.0.1" && value != "localhost") {
        return fail("--public-host needs 127.0.0.1 or localhost");
      }
      options.public_host = value;
    } else if (arg == "--hub-version") {
      if (!plain_version(value)) return fail("--hub-version needs a version such as 0.2.0");
      options.hub_version = value;
    } else if (arg == "--hub-notes") {
      options.hub_notes = value;
    } else if (arg == "--hub-msi") {
      options.hub_msi = value;
    } else if (arg == "--hub-setup") {
      options.hub_setup = value;
    } else if (arg == "--signin-ttl" || arg == "--token-ttl" || arg == "--download-ttl") {
      // From one second to 604800, a week; zero is refused.
      number = whole_number(arg, value, 1, 7 * 24 * 60 * 60);
      auto& target = arg == "--signin-ttl"  ? options.signin_ttl
                     : arg == "--token-ttl" ? options.token_ttl
                                            : options.download_ttl;
      target = std::chrono::seconds(number.value_or(0));
    } else if (arg == "--allow-origin") {
      options.allowed_origins.push_back(value);
    } else {
      return fail("unknown option " + std::string(arg) + "\n" + usage_text());
    }
    if (!number) return std::unexpected(number.error());
  }
  return options;
}

}  // namespace devservices
