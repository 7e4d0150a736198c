/*
 * Gives the version constant its value, which comes from HUB_VERSION.
 */
#include "core/app_info.h"

namespace hub::app {

const std::string_view kVersion = HUB_VERSION;

}  // namespace hub::app
