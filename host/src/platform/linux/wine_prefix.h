#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/linux/prefix_setting.h"

// The one place that says which Wine prefix the Hub works in. Everything that reaches into
// the prefix (the drive mapping, installers and Hub updates started through Wine) asks here,
// so the prefix chosen in the window wins over WINEPREFIX, which wins over ~/.wine.
namespace hub::platform::linux_impl {

enum class PrefixSource { Chosen, Environment, Default };

struct PrefixInUse {
  std::filesystem::path path;
  PrefixSource source = PrefixSource::Default;
  // Why a source before this one was passed over, for the page to show; empty when none was.
  std::string notice;
};

// The order of sources, from what each one holds: the setting file's content, WINEPREFIX
// (nothing when unset) and HOME.
PrefixInUse choose_prefix(const PrefixSetting& setting,
                          const std::optional<std::string>& wineprefix,
                          const std::optional<std::string>& home);

// From the setting file and this process's environment, read afresh on every call.
PrefixInUse prefix_in_use();

// What a folder is as a prefix: one Wine made, nothing yet (missing, or an empty folder, in
// which one can be made), or something else.
enum class PrefixState { Ready, Absent, NotPrefix };
PrefixState prefix_state(const std::filesystem::path& folder);

// The refusal of a folder that is not a prefix and cannot become one, in words for the user.
ErrorOr<void> accept_as_prefix(const std::filesystem::path& folder);

// WINEPREFIX=<the prefix in use>, for every program the Hub starts through Wine.
std::vector<std::string> wine_environment();

std::string_view source_name(PrefixSource source);
std::string_view state_name(PrefixState state);

}  // namespace hub::platform::linux_impl
