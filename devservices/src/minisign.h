#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "crypto.h"
#include "result.h"

namespace devservices {

// An Ed25519 key in minisign's terms: the key itself and its 8-byte key number.
struct MinisignKey {
  PKey secret;
  std::string key_id;  // 8 bytes, as stored in the files
};

enum class SignatureForm { Prehashed, Legacy };

Result<MinisignKey> generate_minisign_key();
// minisign's public key file: an untrusted comment line and the Base64 key line.
Result<std::string> minisign_public_key_file(const MinisignKey& key);
// Rebuilds the key from its private PEM and the public key file written beside it.
Result<MinisignKey> load_minisign_key(std::string_view secret_pem, std::string_view public_file);

// A complete .minisig file text over `data`. Prehashed signs BLAKE2b-512 of the data ("ED"),
// legacy signs the data itself ("Ed").
Result<std::string> minisign_sign(const MinisignKey& key, std::string_view data, SignatureForm form,
                                  std::string_view file_name, std::time_t timestamp);

}  // namespace devservices
