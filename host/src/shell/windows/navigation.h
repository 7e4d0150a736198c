#pragma once

#include <string>

#include "shell/windows/web_bridge.h"
#include "shell/windows/webview2.h"

namespace hub::win {

// Keeps the web view on the page's origin: other addresses are refused, new windows go to the
// browser through the external-link rules and never open, and downloads (the support log) are
// saved into the Downloads folder without overwriting. The browser is started from the
// window's loop through `post`.
HRESULT guard_navigation(ICoreWebView2* view, const std::string& page_origin, PostToWindow post);

}  // namespace hub::win
