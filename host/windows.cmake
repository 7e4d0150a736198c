# What the Windows cross-build links: the toolchain's static libraries, what
# scripts/build-windows.sh built from Debian's sources, and the system's own DLLs.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)

# nlohmann/json is one header tree; a link beside the build keeps the rest of /usr/include
# (the Linux C library's headers) out of the cross-compiler's way.
set(HUB_SYSTEM_HEADERS ${CMAKE_BINARY_DIR}/system-headers)
file(MAKE_DIRECTORY ${HUB_SYSTEM_HEADERS})
file(CREATE_LINK /usr/include/nlohmann ${HUB_SYSTEM_HEADERS}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${HUB_SYSTEM_HEADERS}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${HUB_SYSTEM_HEADERS})

function(hub_windows_library target header)
  find_path(${target}_INCLUDE ${header} REQUIRED)
  set(libraries)
  foreach(name ${ARGN})
    # By file name: the platform module would prefer the DLLs' import libraries.
    find_library(${target}_${name} NAMES lib${name}.a REQUIRED)
    list(APPEND libraries ${${target}_${name}})
  endforeach()
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${${target}_INCLUDE}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${${target}_INCLUDE}
    INTERFACE_LINK_LIBRARIES "${libraries}")
endfunction()

hub_windows_library(hub_brotli brotli/decode.h brotlidec-static brotlicommon-static)
hub_windows_library(hub_brotli_encoder brotli/encode.h brotlienc-static brotlicommon-static)
hub_windows_library(hub_zlib zlib.h z)
hub_windows_library(hub_libzip zip.h zip)
set_property(TARGET hub_libzip APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
set_property(TARGET hub_libzip APPEND PROPERTY INTERFACE_LINK_LIBRARIES hub_zlib)
hub_windows_library(hub_gcrypt gcrypt.h gcrypt gpg-error)

set(HUB_WINDOWS_ADAPTER_LIBRARIES hub_brotli hub_libzip hub_gcrypt winhttp bcrypt crypt32 ws2_32)

set(HUB_EMBED_PAGE_TOOL "" CACHE FILEPATH "embed_page built for the build machine")
if(NOT HUB_EMBED_PAGE_TOOL)
  message(FATAL_ERROR "HUB_EMBED_PAGE_TOOL is not set; scripts/build-windows.sh sets it")
endif()
