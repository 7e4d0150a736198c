#pragma once

// The WebView2 SDK's header, restored by scripts/build-windows.sh.
#include <windows.h>
#include <objidl.h>

#include <WebView2.h>
