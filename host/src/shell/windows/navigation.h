#pragma once

#include <string>

#include "shell/windows/webview2.h"

namespace hub::win {

// Keeps the web view on the page's origin: other addresses are refused, new windows go to the
// browser through the external-link rules and never open, and downloads (the support log) are
// saved into the Downloads folder without overwriting.
HRESULT guard_navigation(ICoreWebView2* view, const std::string& page_origin);

}  // namespace hub::win
