#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "core/error.h"

namespace hub::platform {

// Starts `program` with `arguments` (each one reaches it as given) in its own folder as the user
// of this session's desktop, never with administrator rights: from an elevated process it asks
// the desktop's Explorer to start it, or else starts it with the desktop shell's token once that
// token shows an ordinary program of this session. Fails, starting nothing, when this process
// is elevated and the session has no shell (a service or a remote session without a desktop),
// or the shell's rights are not a user's. Does not wait.
ErrorOr<void> start_as_desktop_user(const std::filesystem::path& program,
                                    std::span<const std::string> arguments);

}  // namespace hub::platform
