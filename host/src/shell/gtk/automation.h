#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace hub::gtk {

// Lets WebKitWebDriver drive the Hub's own window. Only called when the automation switch
// is set for end-to-end tests.
void allow_automation(WebKitWebContext* context, WebKitWebView* view, std::string name,
                      std::string version);

}  // namespace hub::gtk
