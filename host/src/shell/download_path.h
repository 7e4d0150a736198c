#pragma once

#include <filesystem>
#include <string>

namespace hub {

// Where a download of the page (the support log) is saved: the suggested name without any
// folder part ("download" when nothing usable is left), made unique in `folder` as
// "name", "name (1)", ... so nothing is overwritten.
std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           const std::string& suggested);

}  // namespace hub
