/*
 * Redirects one imported function of a loaded module by overwriting its slot in the import address
 * table, so that the module's later calls through that slot reach the replacement. The walk starts
 * from the PE headers at the module's base, and a module without an import directory is left as it
 * is.
 */
#include "imports.h"

#include <cstring>

namespace wv2double {

void replace_import(HMODULE module, const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    // OriginalFirstThunk keeps the names while FirstThunk holds the bound addresses, so both
    // pointers must advance together.
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      // An import by ordinal has no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* named = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) != 0) continue;
      DWORD protection = 0;
      ::VirtualProtect(&addresses->u1.Function, sizeof(void*), PAGE_READWRITE, &protection);
      addresses->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      ::VirtualProtect(&addresses->u1.Function, sizeof(void*), protection, &protection);
    }
  }
}

}  // namespace wv2double
