#include "platform/linux/wine_prefix.h"

#include "core/strings.h"
#include "platform/platform.h"

namespace hub::platform::linux_impl {
namespace {

namespace fs = std::filesystem;

std::string source_words(PrefixSource source) {
  switch (source) {
    case PrefixSource::Chosen:
      return "the prefix chosen in the Hub";
    case PrefixSource::Environment:
      return "WINEPREFIX";
    case PrefixSource::Default:
      break;
  }
  return "the default prefix";
}

}  // namespace

PrefixInUse choose_prefix(const PrefixSetting& setting,
                          const std::optional<std::string>& wineprefix,
                          const std::optional<std::string>& home) {
  if (const auto* chosen = std::get_if<fs::path>(&setting)) {
    return {.path = *chosen, .source = PrefixSource::Chosen, .notice = {}};
  }
  std::vector<std::string> passed_over;
  if (const auto* bad = std::get_if<BadSetting>(&setting)) {
    passed_over.push_back(concat("The chosen Wine prefix was not used: ", bad->reason, "."));
  }
  PrefixInUse answer;
  if (wineprefix && !wineprefix->empty() && fs::path(*wineprefix).is_absolute()) {
    answer = {.path = fs::path(*wineprefix).lexically_normal(),
              .source = PrefixSource::Environment,
              .notice = {}};
  } else {
    // Wine itself refuses a relative WINEPREFIX, so the Hub does not start it there.
    if (wineprefix && !wineprefix->empty()) {
      passed_over.push_back("WINEPREFIX was not used: it is not an absolute path.");
    }
    fs::path base = home && !home->empty() ? fs::path(*home) : fs::path("/");
    answer = {.path = base / ".wine", .source = PrefixSource::Default, .notice = {}};
  }
  for (const auto& sentence : passed_over) {
    if (!answer.notice.empty()) answer.notice += ' ';
    answer.notice += sentence;
  }
  if (!answer.notice.empty()) {
    answer.notice += concat(" The Hub uses ", source_words(answer.source), " instead.");
  }
  return answer;
}

PrefixInUse prefix_in_use() {
  return choose_prefix(read_prefix_setting(prefix_setting_file()), env("WINEPREFIX"), env("HOME"));
}

PrefixState prefix_state(const fs::path& folder) {
  std::error_code error;
  auto status = fs::status(folder, error);
  if (!fs::exists(status)) return PrefixState::Absent;
  if (!fs::is_directory(status)) return PrefixState::NotPrefix;
  if (fs::is_regular_file(folder / "system.reg", error) &&
      fs::is_directory(folder / "drive_c", error)) {
    return PrefixState::Ready;
  }
  if (fs::is_empty(folder, error) && !error) return PrefixState::Absent;
  return PrefixState::NotPrefix;
}

ErrorOr<void> accept_as_prefix(const fs::path& folder) {
  if (prefix_state(folder) != PrefixState::NotPrefix) return {};
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    return fail(concat(folder.string(), " is not a folder, so it cannot be a Wine prefix."));
  }
  bool has_registry = fs::is_regular_file(folder / "system.reg", error);
  bool has_drive = fs::is_directory(folder / "drive_c", error);
  std::string missing = !has_registry && !has_drive ? "no system.reg and no drive_c"
                        : !has_registry             ? "no system.reg"
                                                    : "no drive_c";
  return fail(concat(folder.string(), " is not a Wine prefix: it has ", missing,
                     ". Choose a Wine prefix, or an empty folder to make one in."));
}

std::vector<std::string> wine_environment() {
  return {"WINEPREFIX=" + prefix_in_use().path.string()};
}

std::string_view source_name(PrefixSource source) {
  switch (source) {
    case PrefixSource::Chosen:
      return "chosen";
    case PrefixSource::Environment:
      return "environment";
    case PrefixSource::Default:
      break;
  }
  return "default";
}

std::string_view state_name(PrefixState state) {
  switch (state) {
    case PrefixState::Ready:
      return "ready";
    case PrefixState::Absent:
      return "absent";
    case PrefixState::NotPrefix:
      break;
  }
  return "not-prefix";
}

}  // namespace hub::platform::linux_impl
