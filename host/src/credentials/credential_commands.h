#pragma once

#include "bridge/command_table.h"

namespace hub {

// credential_store, credential_load, credential_delete. Only the Hub window may call them;
// the command runner's capability leaves them out so no shell prints a token.
ErrorOr<void> register_credential_commands(CommandTable& table);

}  // namespace hub
