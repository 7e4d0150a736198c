# 64-bit Windows with Debian's mingw-w64 posix toolchain (std::thread needs the posix model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HUB_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HUB_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HUB_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HUB_MINGW_TRIPLE}-windres)

# The toolchain's own libraries, then what build-windows.sh cross-built from Debian sources.
set(CMAKE_FIND_ROOT_PATH /usr/${HUB_MINGW_TRIPLE})
if(DEFINED ENV{HUB_WINDOWS_DEPS})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{HUB_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Executables carry the C and C++ runtimes, so they need only the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests and build-time checks run under Wine.
find_program(HUB_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${HUB_WINE})
