#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "json.h"
#include "minisign.h"
#include "result.h"

namespace devservices {

// What the admin path can change while the services run. Every setter checks its words
// and fails with the list of accepted ones.
struct ManifestSwitch {
  std::string source = "remote";    // remote, local, absent, Remote
  std::string signature = "valid";  // valid, none, tampered, foreign-key, wrong-key-id
};

struct UpdateSwitch {
  // newer, equal, older, no-content, not-found, server-error, bad-signature, foreign-key,
  // no-platform, exe-only
  std::string mode = "newer";
  std::string version;  // offered version in "newer" mode
  std::string notes;
  SignatureForm form = SignatureForm::Prehashed;
};

struct DownloadFault {
  // status, redirect, redirect-loop, truncate, stall, corrupt, no-content-length, drop, slow,
  // pad
  std::string kind;
  int status = 500;
  int remaining = -1;  // requests left to spoil; -1 means until cleared
  int stall_seconds = 300;
  std::uint64_t after_bytes = 0;           // drop: the connection closes once this many are sent
  std::uint64_t bytes_per_second = 65536;  // slow
  std::uint64_t extra_bytes = 256 << 20;    // pad: zeros after the file, so it fails its digest
};

class Switches {
 public:
  Switches(std::string hub_version, std::string hub_notes, std::chrono::seconds signin_ttl);

  ManifestSwitch manifest() const;
  Result<void> set_manifest(const Json& body);

  UpdateSwitch update() const;
  Result<void> set_update(const Json& body);

  // `file` is an installer's file name, or "*" for every served file.
  Result<void> set_fault(const Json& body);
  void clear_faults();
  // Takes one use of the fault that applies to this file, if any.
  std::optional<DownloadFault> take_fault(const std::string& file_name);

  std::chrono::seconds signin_ttl() const;
  Result<void> set_signin(const Json& body);

  void reset();
  Json describe() const;

 private:
  const std::string default_hub_version_;
  const std::string default_hub_notes_;
  const std::chrono::seconds default_signin_ttl_;
  mutable std::mutex mutex_;
  ManifestSwitch manifest_;
  UpdateSwitch update_;
  std::map<std::string, DownloadFault> faults_;
  std::chrono::seconds signin_ttl_;
};

}  // namespace devservices
