#pragma once

#include <string_view>

#include "core/error.h"

namespace hub::crypto {

// Checks a minisign signature over `data`. Both arguments are Base64 of the whole file: the
// public-key file (comment and key line) and the .minisig file (comment, signature, trusted
// comment, global signature). Takes the pre-hashed form ("ED", BLAKE2b-512 of the data) and
// the legacy form ("Ed", the data itself); the key id must match and the trusted comment must
// carry a valid global signature.
ErrorOr<void> verify_minisign(std::string_view pubkey_base64, std::string_view signature_base64,
                              std::string_view data);

}  // namespace hub::crypto
