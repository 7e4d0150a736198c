#pragma once

#include <filesystem>
#include <string>

#include "crypto.h"
#include "minisign.h"
#include "result.h"
#include "tls_certs.h"

namespace devservices {

// Everything secret is made here on first start and never leaves the state folder; the
// public halves are written beside them for the page and Hub builds to pick up.
struct StateDir {
  std::filesystem::path root;
  TlsFiles tls;
  PKey manifest_key;                // RSA 3072, signs the release manifest
  std::string manifest_public_pem;  // manifest-public.pem
  MinisignKey update_key;           // signs Hub update packages
  std::string update_public_file;   // update.pub, minisign's own format
  MinisignKey foreign_update_key;   // a key nobody trusts, for the bad-signature switch
  PKey foreign_manifest_key;        // likewise for the manifest

  std::filesystem::path installer_cache() const { return root / "installers"; }
  std::filesystem::path request_log() const { return root / "requests.jsonl"; }
  std::filesystem::path summary() const { return root / "devservices.json"; }
};

Result<StateDir> open_state_dir(const std::filesystem::path& root);

}  // namespace devservices
