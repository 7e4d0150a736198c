#pragma once

#include "shell/windows/webview2.h"

namespace hub::win {

// Without browser tools the context menu keeps only the edit items of a text field (cut, copy,
// paste, spelling); elsewhere no menu opens.
HRESULT keep_edit_items_only(ICoreWebView2* view);

}  // namespace hub::win
