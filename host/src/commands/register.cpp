#include "commands/register.h"

#include "commands/app_commands.h"
#include "credentials/credential_commands.h"

namespace hub {

ErrorOr<void> register_hub_commands(CommandTable& table) {
  TRY(register_app_commands(table));
  TRY(register_credential_commands(table));
  return {};
}

}  // namespace hub
