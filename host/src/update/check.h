#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bridge/handles.h"
#include "core/fetcher.h"
#include "core/json.h"
#include "update/installer_kind.h"
#include "update/manifest.h"
#include "update/settings.h"

namespace hub::update {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct CheckOptions {
  std::optional<std::chrono::milliseconds> timeout;
  HeaderList headers;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  // Offers any version that differs from the running one, lower ones too.
  bool allow_downgrades = false;
};

// What a check found, kept under a handle until the page downloads or closes it.
struct UpdateOffer : Resource {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  Json raw_json;
  UpdatePlatformEntry entry;
  // The check's request settings, reused by the download.
  HeaderList headers;
  std::optional<std::string> proxy;
  // This copy came from a Debian package: the offer is news, and the package manager installs it.
  bool by_package_manager = false;

  Json to_json(Rid rid) const;
};

// Asks the endpoints in order; nothing (null) when no newer version is offered.
ErrorOr<std::shared_ptr<UpdateOffer>> check_for_update(const UpdateSettings& settings,
                                                       const CheckOptions& options,
                                                       const Fetcher& http, InstallerKind kind);

}  // namespace hub::update
