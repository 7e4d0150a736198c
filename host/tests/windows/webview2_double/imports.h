#pragma once

#include <windows.h>

namespace wv2double {

// Points the module's import of `function` from `dll` at `replacement`.
void replace_import(HMODULE module, const char* dll, const char* function, void* replacement);

}  // namespace wv2double
