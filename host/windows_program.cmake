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
target_link_libraries(hub_shell PUBLIC hub_adapters hub_page_table shlwapi user32 ole32 dwmapi)

# The icon files, made from the one source drawing; the packaging steps take them from here.
set(HUB_ICONS ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(HUB_ICON_FILE ${HUB_ICONS}/icon.ico)
add_custom_command(
  OUTPUT ${HUB_ICON_FILE} ${HUB_ICONS}/32x32.png ${HUB_ICONS}/128x128.png
    ${HUB_ICONS}/128x128@2x.png ${HUB_ICONS}/icon.icns
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/icons/make-icons.sh ${HUB_ICONS}
  DEPENDS icons/icon.mvg icons/make-icons.sh
  COMMENT "Making the program's icons")
add_custom_target(hub_icons DEPENDS ${HUB_ICON_FILE})

# Icon, manifest and version resource of one version, into DIR; OUT names the .rc file.
function(hub_program_resources out dir version)
  set(PROJECT_VERSION ${version})
  string(REPLACE "." ";" parts ${version})
  list(GET parts 0 PROJECT_VERSION_MAJOR)
  list(GET parts 1 PROJECT_VERSION_MINOR)
  list(GET parts 2 PROJECT_VERSION_PATCH)
  set(HUB_MANIFEST_FILE ${dir}/halvane-hub.manifest)
  configure_file(${SRC}/app/windows/halvane-hub.manifest.in ${HUB_MANIFEST_FILE} @ONLY)
  configure_file(${SRC}/app/windows/halvane-hub.rc.in ${dir}/halvane-hub.rc @ONLY)
  set_source_files_properties(${dir}/halvane-hub.rc PROPERTIES
    OBJECT_DEPENDS "${HUB_ICON_FILE};${HUB_MANIFEST_FILE}")
  set(${out} ${dir}/halvane-hub.rc PARENT_SCOPE)
endfunction()
hub_program_resources(HUB_RESOURCES ${CMAKE_CURRENT_BINARY_DIR} ${PROJECT_VERSION})

# WIN32: the GUI subsystem, so no console window opens.
add_executable(halvane-hub WIN32 ${SRC}/app/main.cpp ${HUB_RESOURCES})
add_dependencies(halvane-hub hub_icons)
target_compile_options(halvane-hub PRIVATE ${HUB_WARNINGS})
target_link_libraries(halvane-hub PRIVATE hub_app hub_shell hub_dialogs)
# The loader is loaded from beside the program.
set(HUB_WEBVIEW2_LOADER ${HUB_WEBVIEW2_SDK}/runtimes/win-x64/native/WebView2Loader.dll)
add_custom_command(TARGET halvane-hub POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${HUB_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:halvane-hub>)

# The MSI's notice when the WebView2 Runtime is missing: a custom action, never installed.
add_library(hub_webview2_notice SHARED packaging/windows/webview2_notice.c)
target_compile_options(hub_webview2_notice PRIVATE ${HUB_WARNINGS})
target_link_libraries(hub_webview2_notice PRIVATE msi)
set_target_properties(hub_webview2_notice PROPERTIES PREFIX "" OUTPUT_NAME webview2-notice)

# What scripts/build-windows.sh passes from its environment on every configure: the Evergreen
# bootstrapper the installers run when the runtime is missing, and the signing certificate.
set(HUB_WEBVIEW2_BOOTSTRAPPER "" CACHE FILEPATH "Evergreen WebView2 bootstrapper for the installers")
set(HUB_SIGNING_PFX "" CACHE FILEPATH "Authenticode certificate (PKCS#12)")
set(HUB_SIGNING_PASSWORD_FILE "" CACHE FILEPATH "file holding the certificate's password")
set(HUB_SIGNING_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for signatures")
set(HUB_PACKAGING_ENV HUB_WEBVIEW2_BOOTSTRAPPER=${HUB_WEBVIEW2_BOOTSTRAPPER}
  HUB_SIGNING_PFX=${HUB_SIGNING_PFX} HUB_SIGNING_PASSWORD_FILE=${HUB_SIGNING_PASSWORD_FILE}
  HUB_SIGNING_TIMESTAMP_URL=${HUB_SIGNING_TIMESTAMP_URL})
set(HUB_PACKAGING_INPUTS ${HUB_ICON_FILE} hub_webview2_notice packaging/package-windows.sh
  packaging/make-package.sh packaging/sign-windows.sh packaging/halvane-hub.wxs
  packaging/halvane-hub.nsi src/shell/runtime_version.h tools/mark-installer-kind.sh
  ${PROJECT_SOURCE_DIR}/EULA.txt)
foreach(file IN ITEMS ${HUB_WEBVIEW2_BOOTSTRAPPER} ${HUB_SIGNING_PFX} ${HUB_SIGNING_PASSWORD_FILE})
  list(APPEND HUB_PACKAGING_INPUTS ${file})
endforeach()

# The Hub's own installers, into packages/.
set(HUB_PACKAGES_DIR ${CMAKE_BINARY_DIR}/packages)
set(HUB_MSI ${HUB_PACKAGES_DIR}/halvane-hub-${PROJECT_VERSION}-x64.msi)
set(HUB_SETUP ${HUB_PACKAGES_DIR}/halvane-hub-${PROJECT_VERSION}-x64-setup.exe)
add_custom_command(OUTPUT ${HUB_MSI} ${HUB_SETUP}
  COMMAND ${CMAKE_COMMAND} -E env ${HUB_PACKAGING_ENV} bash
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/package-windows.sh $<TARGET_FILE_DIR:halvane-hub>
    ${HUB_ICONS} ${HUB_PACKAGES_DIR} ${PROJECT_VERSION} ${CMAKE_STRIP}
    $<TARGET_FILE:hub_webview2_notice>
  DEPENDS halvane-hub hubctl ${HUB_PACKAGING_INPUTS}
  COMMENT "Packaging the MSI and the NSIS setup")
add_custom_target(hub_packages ALL DEPENDS ${HUB_MSI} ${HUB_SETUP})

# The newer Hub below exists for the update test alone.
if(NOT HUB_CONFIGURATION STREQUAL "local")
  return()
endif()

# The same Hub at a newer version, for the test of the Hub's own update: the same libraries,
# with its own version object linked first and its own resources, packaged the same way.
set(HUB_NEXT_VERSION 0.2.0)
set(HUB_NEXT_DIR ${CMAKE_CURRENT_BINARY_DIR}/next)
file(MAKE_DIRECTORY ${HUB_NEXT_DIR})
add_library(hub_version_next OBJECT ${SRC}/app/version.cpp)
target_include_directories(hub_version_next PRIVATE ${SRC})
target_compile_definitions(hub_version_next PRIVATE HUB_VERSION="${HUB_NEXT_VERSION}")
hub_program_resources(HUB_NEXT_RESOURCES ${HUB_NEXT_DIR} ${HUB_NEXT_VERSION})
add_executable(halvane-hub-next WIN32 ${SRC}/app/main.cpp ${HUB_NEXT_RESOURCES}
  $<TARGET_OBJECTS:hub_version_next>)
add_dependencies(halvane-hub-next hub_icons)
target_link_libraries(halvane-hub-next PRIVATE hub_app hub_shell hub_dialogs)
add_executable(hubctl-next ${SRC}/app/hubctl.cpp $<TARGET_OBJECTS:hub_version_next>)
target_link_libraries(hubctl-next PRIVATE hub_app)
foreach(program halvane-hub hubctl)
  target_compile_options(${program}-next PRIVATE ${HUB_WARNINGS})
  set_target_properties(${program}-next PROPERTIES OUTPUT_NAME ${program}
    RUNTIME_OUTPUT_DIRECTORY ${HUB_NEXT_DIR})
endforeach()
set(HUB_NEXT_PACKAGES_DIR ${HUB_PACKAGES_DIR}/${HUB_NEXT_VERSION})
set(HUB_NEXT_MSI ${HUB_NEXT_PACKAGES_DIR}/halvane-hub-${HUB_NEXT_VERSION}-x64.msi)
set(HUB_NEXT_SETUP ${HUB_NEXT_PACKAGES_DIR}/halvane-hub-${HUB_NEXT_VERSION}-x64-setup.exe)
add_custom_command(OUTPUT ${HUB_NEXT_MSI} ${HUB_NEXT_SETUP}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${HUB_WEBVIEW2_LOADER} ${HUB_NEXT_DIR}
  COMMAND ${CMAKE_COMMAND} -E env ${HUB_PACKAGING_ENV} bash
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/package-windows.sh ${HUB_NEXT_DIR} ${HUB_ICONS}
    ${HUB_NEXT_PACKAGES_DIR} ${HUB_NEXT_VERSION} ${CMAKE_STRIP}
    $<TARGET_FILE:hub_webview2_notice>
  DEPENDS halvane-hub-next hubctl-next ${HUB_PACKAGING_INPUTS}
  COMMENT "Packaging the MSI and the NSIS setup of ${HUB_NEXT_VERSION}")
add_custom_target(hub_next_packages ALL DEPENDS ${HUB_NEXT_MSI} ${HUB_NEXT_SETUP})
