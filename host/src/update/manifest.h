#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "update/semver.h"

namespace hub::update {

// Where one platform's package is and its minisign signature (Base64 of the .minisig file).
struct UpdatePlatformEntry {
  std::string url;
  std::string signature;
};

// The document served at the update endpoint.
struct UpdateManifest {
  std::string version_text;  // leading "v" characters removed
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Keyed by platform; an entry lacking either text is kept but never chosen.
  std::optional<std::map<std::string, std::optional<UpdatePlatformEntry>, std::less<>>> platforms;
  // The form without `platforms`: one package for whatever platform asks.
  std::optional<UpdatePlatformEntry> any_platform;
};

ErrorOr<UpdateManifest> read_update_manifest(const Json& document);

// RFC 3339 date-time: "2024-05-01T12:00:00Z", "2024-05-01t12:00:00.5+02:00".
bool is_rfc3339(std::string_view text);

}  // namespace hub::update
