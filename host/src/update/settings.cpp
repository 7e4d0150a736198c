#include "update/settings.h"

#include "core/text.h"

namespace hub::update {

ErrorOr<void> check_update_settings(const UpdateSettings& settings) {
  for (const auto& endpoint : settings.endpoints) {
    // URL schemes are case-insensitive; a parser would read "HTTPS://" as https too.
    if (!starts_with_ascii_ci(endpoint, "https://")) {
      return fail("The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  return {};
}

}  // namespace hub::update
