#pragma once

#include <string_view>

namespace hub {

// The page's bridge object `window.__HALVANE_HUB__`, injected before the page's own script.
// One script for both web views: it posts calls through WebKit's message handler
// "halvaneHub" where that exists, otherwise through WebView2's chrome.webview, whose answers
// come back as message events (see web_message.h).
std::string_view bridge_script();

}  // namespace hub
