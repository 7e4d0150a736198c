#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"

namespace hub::platform::windows_impl {

// Asks the desktop's Explorer to start `program` with `parameters` (a command line's arguments)
// in `folder`. Explorer starts it as the user at the desktop, whoever asks: an administrator
// who typed their credentials over that user's shoulder may not open the user's Explorer, but
// may ask it. Fails, starting nothing, when the session's Explorer offers no desktop view.
ErrorOr<void> start_through_desktop_view(const std::filesystem::path& program,
                                         const std::wstring& parameters,
                                         const std::filesystem::path& folder);

}  // namespace hub::platform::windows_impl
