#pragma once

#include <string>

#include "shell/windows/webview2.h"

namespace hub::win {

// Answers every request of the page's origin from the embedded table, decompressed on the
// way, with the same content types and path fallback as the Linux window; 404 for a file the
// build does not hold. None goes on to the network.
HRESULT serve_page_files(ICoreWebView2* view, ICoreWebView2Environment* environment,
                         const std::string& page_origin);

}  // namespace hub::win
