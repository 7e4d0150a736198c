#pragma once

#include <filesystem>
#include <functional>

#include "core/error.h"

// Makes a Wine prefix where there is none yet: `wineboot -i` with WINEPREFIX set, then
// `wineserver -w`, since Wine writes the registry files only once its server has ended.
namespace hub::platform::linux_impl {

enum class BootOutcome { Made, Cancelled };

// `progress` hears the seconds spent so far, once a second; `cancelled` is asked ten times a
// second. A cancelled or failed start leaves the folder as it was found: missing or empty.
ErrorOr<BootOutcome> make_prefix(const std::filesystem::path& folder,
                                 const std::function<void(int seconds)>& progress,
                                 const std::function<bool()>& cancelled);

}  // namespace hub::platform::linux_impl
