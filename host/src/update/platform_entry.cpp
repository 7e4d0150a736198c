/*
 * Fills the placeholders in an endpoint address and picks the package entry from the manifest that
 * comes back. Unless the caller names a target, both steps take the system name from update_os, so
 * the address and the platform keys agree.
 */
#include "update/platform_entry.h"

#include "core/strings.h"
#include "core/text.h"

namespace hub::update {
namespace {

// A manifest with a single package for all platforms answers for any key. An unknown key and an
// entry kept without its url or signature both come back empty, so the caller can try its next
// key.
std::optional<UpdatePlatformEntry> entry_for(const UpdateManifest& manifest, std::string_view key) {
  if (manifest.any_platform) return manifest.any_platform;
  if (!manifest.platforms) return std::nullopt;
  auto it = manifest.platforms->find(key);
  if (it == manifest.platforms->end()) return std::nullopt;
  return it->second;
}

// Length of the placeholder `name` at the start of `text`, in either spelling; 0 when none.
std::size_t placeholder_at(std::string_view text, std::string_view name) {
  // Each test guards the next substr, whose start must not lie past the end of the text.
  if (text.starts_with("{{") && text.substr(2).starts_with(name) &&
      text.substr(2 + name.size()).starts_with("}}")) {
    return name.size() + 4;
  }
  // An escaped brace takes three characters, so each pair takes 6 and both take 12:
  // "%7B%7Barch%7D%7D" is 16 long.
  if (starts_with_ascii_ci(text, "%7B%7B") && text.substr(6).starts_with(name) &&
      starts_with_ascii_ci(text.substr(6 + name.size()), "%7D%7D")) {
    return name.size() + 12;
  }
  return 0;
}

}  // namespace

std::string_view update_os(InstallerKind kind) {
  return kind == InstallerKind::Deb ? kPackagedUpdateOs : kUpdateOs;
}

std::vector<std::string> fallback_platform_keys(InstallerKind kind) {
  std::string base = concat(update_os(kind), "-", kUpdateArch);
  if (kind == InstallerKind::Unknown) return {base};
  // The plain entry is a program that replaces itself; a packaged copy takes only its package's.
  if (kind == InstallerKind::Deb) return {concat(base, "-", installer_kind_name(kind))};
  // For Nsis this gives "windows-x86_64-nsis", then "windows-x86_64".
  return {concat(base, "-", installer_kind_name(kind)), base};
}

ErrorOr<UpdatePlatformEntry> choose_platform_entry(const UpdateManifest& manifest,
                                                   const std::optional<std::string>& target,
                                                   InstallerKind kind) {
  // A named target is matched exactly, with no fallback to the keys of the installer kind.
  if (target) {
    if (auto entry = entry_for(manifest, *target)) return *entry;
    return fail(
        concat("the platform `", *target, "` was not found in the response `platforms` object"));
  }
  auto keys = fallback_platform_keys(kind);
  for (const auto& key : keys) {
    if (auto entry = entry_for(manifest, key)) return *entry;
  }
  std::string joined;
  for (const auto& key : keys) joined += joined.empty() ? key : "/" + key;
  return fail(concat(" None of the fallback platforms `", joined,
                     "` were found in the response `platforms` object"));
}

std::string fill_endpoint_placeholders(std::string_view url, const EndpointValues& values) {
  const std::pair<std::string_view, std::string_view> names[] = {
      {"current_version", values.current_version},
      {"target", values.target},
      {"arch", values.arch},
      {"bundle_type", values.bundle_type},
  };
  std::string out;
  // Values go straight to the output and are not scanned again, so braces inside a value stay as
  // they are.
  while (!url.empty()) {
    std::size_t matched = 0;
    for (const auto& [name, value] : names) {
      if ((matched = placeholder_at(url, name)) != 0) {
        out += value;
        break;
      }
    }
    // Taking one character when nothing matches keeps the loop moving and copies unknown
    // placeholders unchanged.
    if (matched == 0) {
      out += url.front();
      matched = 1;
    }
    url.remove_prefix(matched);
  }
  return out;
}

}  // namespace hub::update
