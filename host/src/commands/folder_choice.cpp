#include "commands/folder_choice.h"

#include "core/test_switches.h"
#include "core/utf8.h"

namespace hub {

ErrorOr<std::optional<std::filesystem::path>> choose_folder_with(platform::FolderPurpose purpose,
                                                                 const FolderChooser& chooser) {
  if (auto test_folder = test_switches::choose_folder()) {
    auto path = path_from_utf8(*test_folder);
    // Not named here: the text stays in release programs, which must carry no switch's name.
    if (!path.is_absolute()) return fail("the test folder switch is not an absolute path");
    return path;
  }
  if (!chooser) return fail("choose_folder needs the Hub window");
  return chooser(purpose);
}

}  // namespace hub
