# halvane-hub.exe: the WebView2 window, built when scripts/build-windows.sh could restore the
# WebView2 SDK (it needs dotnet); everything else builds without it.
set(HUB_WEBVIEW2_SDK "" CACHE PATH "The restored Microsoft.Web.WebView2 package")
if(NOT HUB_WEBVIEW2_SDK)
  return()
endif()

file(GLOB WINDOWS_SHELL_SOURCES CONFIGURE_DEPENDS ${SRC}/shell/windows/*.cpp)
hub_library(hub_shell ${WINDOWS_SHELL_SOURCES})
# The SDK's header is not ours to keep warning-free; compat/ gives it the header names it expects.
target_include_directories(hub_shell SYSTEM PRIVATE ${SRC}/shell/windows/compat
  ${HUB_WEBVIEW2_SDK}/build/native/include)
target_link_libraries(hub_shell PUBLIC hub_adapters hub_page_table shlwapi user32 ole32)

# WIN32: the GUI subsystem, so no console window opens.
add_executable(halvane-hub WIN32 ${SRC}/app/main.cpp)
target_compile_options(halvane-hub PRIVATE ${HUB_WARNINGS})
target_link_libraries(halvane-hub PRIVATE hub_app hub_shell)
# The loader is loaded from beside the program.
set(HUB_WEBVIEW2_LOADER ${HUB_WEBVIEW2_SDK}/runtimes/win-x64/native/WebView2Loader.dll)
add_custom_command(TARGET halvane-hub POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${HUB_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:halvane-hub>)

