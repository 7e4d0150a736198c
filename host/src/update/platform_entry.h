#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "update/installer_kind.h"
#include "update/manifest.h"

namespace hub::update {

inline constexpr std::string_view kUpdateOs = "windows";
inline constexpr std::string_view kUpdateArch = "x86_64";
// A Debian package's copy asks after the Linux package, which only the package manager installs.
inline constexpr std::string_view kPackagedUpdateOs = "linux";

// The system named in the platform keys and the endpoint's {{target}}.
std::string_view update_os(InstallerKind kind);

// The keys tried for this computer, most specific first.
std::vector<std::string> fallback_platform_keys(InstallerKind kind);

// The entry for `target` when the caller named one, otherwise for the first fallback key
// whose entry carries both a url and a signature.
ErrorOr<UpdatePlatformEntry> choose_platform_entry(const UpdateManifest& manifest,
                                                   const std::optional<std::string>& target,
                                                   InstallerKind kind);

struct EndpointValues {
  std::string_view current_version;
  std::string_view target;
  std::string_view arch;
  std::string_view bundle_type;
};

// Fills "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}", plain or
// percent-encoded ("%7B%7Barch%7D%7D", either case of hex).
std::string fill_endpoint_placeholders(std::string_view url, const EndpointValues& values);

}  // namespace hub::update
