#pragma once

#include <string_view>

namespace hub {

// The oldest Microsoft Edge WebView2 Runtime the Windows window works with: the first with
// ICoreWebView2_4, whose DownloadStarting keeps the page's saved files in the Downloads folder.
inline constexpr std::string_view kOldestWebViewRuntime = "92.0.902.49";

enum class RuntimeAge { NewEnough, TooOld, Unknown };

// `found` as GetAvailableCoreWebView2BrowserVersionString gives it: four numbers, and a
// channel's name after a space for a preview runtime ("120.0.2210.7 canary").
RuntimeAge runtime_age(std::string_view found, std::string_view oldest = kOldestWebViewRuntime);

}  // namespace hub
