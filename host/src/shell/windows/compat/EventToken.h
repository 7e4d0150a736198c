#pragma once
// WebView2.h asks for the Windows SDK's spelling; mingw-w64 ships the same header in lower case.
#include <eventtoken.h>
