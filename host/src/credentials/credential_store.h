#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

// The operating system's store for secrets (the account's access token): protected per user,
// never a file of ours in the clear.
namespace hub::credentials {

ErrorOr<void> store(std::string_view name, std::string_view secret);
// Nothing when no secret of that name is stored.
ErrorOr<std::optional<std::string>> load(std::string_view name);
ErrorOr<void> remove(std::string_view name);

}  // namespace hub::credentials
