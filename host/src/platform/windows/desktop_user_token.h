#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"

namespace hub::platform::windows_impl {

// What a token says of the rights a program started with it would have.
struct TokenFacts {
  bool elevated = false;
  // The relative identifier of the token's mandatory label (SECURITY_MANDATORY_*_RID).
  std::uint32_t integrity = 0;
  std::uint32_t session = 0;
};

// The label of a signed-in user's ordinary programs.
inline constexpr std::uint32_t kMediumIntegrity = 0x2000;

// A token taken from the desktop's shell starts the Hub only when it carries no more than the
// rights of an ordinary program of the user in `session`, the session this process runs in: a
// shell can be replaced, run elevated, or belong to another user's session. Fails with why not.
ErrorOr<void> check_desktop_user_token(const TokenFacts& token, std::uint32_t session);

// Reads the facts of a token opened with TOKEN_QUERY.
ErrorOr<TokenFacts> read_token_facts(void* token);

// Starts `line` (`program` first) in `folder` with the token of the process that owns `shell`,
// the desktop's shell window, and that user's environment, once the token passes the check.
ErrorOr<void> start_with_shell_token(void* shell, const std::filesystem::path& program,
                                     std::wstring line, const std::filesystem::path& folder);

}  // namespace hub::platform::windows_impl
