#pragma once

#include <webkit2/webkit2.h>

namespace hub::gtk {

inline constexpr const char* kPageScheme = "hv";
inline constexpr const char* kPageOrigin = "hv://localhost";

// Serves the embedded page files for the page's own origin.
void register_page_scheme(WebKitWebContext* context);

}  // namespace hub::gtk
