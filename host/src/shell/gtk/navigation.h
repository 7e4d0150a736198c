#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace hub::gtk {

// Keeps the web view on the page's own origin: links that open new windows go to the
// browser through the external-link rules, everything else away from the origin is refused.
void guard_navigation(WebKitWebView* view, std::string allowed_origin);

// Saves downloads (the support log) into the user's Downloads folder without overwriting.
void handle_downloads(WebKitWebContext* context);

}  // namespace hub::gtk
