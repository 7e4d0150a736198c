#pragma once

#include <memory>
#include <string>

#include "bridge/channel.h"
#include "update/check.h"
#include "update/ports.h"

namespace hub::update {

struct DownloadOptions {
  std::optional<std::chrono::milliseconds> timeout;
  HeaderList headers;
};

// Verified package bytes, kept under a handle until installed or closed.
struct UpdateBytes : Resource {
  std::string bytes;
};

// Downloads the offer's package into memory, reporting Started / Progress / Finished on
// `progress`, then verifies its signature with `pubkey`. Nothing touches the disk.
ErrorOr<std::string> download_update(const UpdateOffer& offer, const DownloadOptions& options,
                                     const std::string& pubkey, const UpdatePorts& ports,
                                     Channel& progress);

}  // namespace hub::update
