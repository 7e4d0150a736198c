#include "commands/wine_prefix_commands.h"

namespace hub {

// Windows runs its installers itself: there is no prefix to choose.
ErrorOr<void> register_wine_prefix_commands(CommandTable&, FolderChooser) {
  return {};
}

}  // namespace hub
