#pragma once

// The WebView2 SDK's header, restored by scripts/build-windows.sh. It needs the COM types of
// these two, in this order.
#include <windows.h>

#include <objidl.h>

#include <WebView2.h>
