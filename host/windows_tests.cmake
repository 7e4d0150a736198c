# The host's tests for the Windows build, run under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
# GoogleTest is built from Debian's sources with the cross toolchain.
if(NOT (BUILD_TESTING OR NOT DEFINED BUILD_TESTING))
  return()
endif()
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
# Tests shared with Linux. Left out, each for one reason:
#   app_commands, launch, scanner, download, fetcher, update_*  run shell scripts, openssl,
#     minisign or cpp-httplib's OpenSSL server, which are Linux programs; the Windows side of
#     what they cover is in tests/windows
#   credentials                                                 talks to the Secret Service
set(WINDOWS_TEST_SOURCES
  ${TESTS}/body_digest_test.cpp
  ${TESTS}/bundle_index_test.cpp
  ${TESTS}/bridge_test.cpp
  ${TESTS}/records_test.cpp
  ${TESTS}/page_files_test.cpp
  ${TESTS}/windows_path_test.cpp
  ${TESTS}/signature_primitives_test.cpp
  ${TESTS}/manifest_trust_test.cpp
  ${TESTS}/web_messages_test.cpp)
# The Windows platform and adapters themselves.
file(GLOB WINDOWS_ONLY_TESTS CONFIGURE_DEPENDS ${TESTS}/windows/*_test.cpp)

add_executable(hub_windows_tests ${WINDOWS_TEST_SOURCES} ${WINDOWS_ONLY_TESTS})
target_include_directories(hub_windows_tests PRIVATE ${TESTS})
target_compile_options(hub_windows_tests PRIVATE ${HUB_WARNINGS})
target_link_libraries(hub_windows_tests PRIVATE hub_app hub_page_table hub_brotli_encoder
  gtest_main gmock)
target_compile_definitions(hub_windows_tests PRIVATE SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
add_dependencies(hub_windows_tests hubctl)
include(GoogleTest)
gtest_discover_tests(hub_windows_tests DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)

# Stands in for the programs the Hub starts, beside the tests that start it.
add_executable(hub_test_argv_recorder ${TESTS}/windows/argv_recorder.cpp)
target_link_libraries(hub_test_argv_recorder PRIVATE hub_platform)
add_dependencies(hub_windows_tests hub_test_argv_recorder)
# Stands in for the desktop's shell, which Wine's desktop lacks.
add_executable(hub_test_desktop_shell ${TESTS}/windows/desktop_shell_stand_in.c)
add_dependencies(hub_windows_tests hub_test_desktop_shell)
# Stands in for the Hub that a start as the desktop's user starts, through Explorer or not.
add_executable(hub_test_desktop_start_probe ${TESTS}/windows/desktop_start_probe.c)
target_link_libraries(hub_test_desktop_start_probe PRIVATE shell32)
add_dependencies(hub_windows_tests hub_test_desktop_start_probe)
# Stands in for an installer that ends with a chosen exit code.
add_executable(hub_test_exit_code WIN32 ${TESTS}/fixtures/exit_code_program.c)
add_dependencies(hub_windows_tests hub_test_exit_code)
# Stands in for the Hub at a restart.
add_executable(hub_test_restart_probe ${TESTS}/windows/restart_probe.cpp)
target_link_libraries(hub_test_restart_probe PRIVATE hub_platform)
add_dependencies(hub_windows_tests hub_test_restart_probe)

# WinHTTP against a real HTTPS server: a Linux program (built by scripts/build-windows.sh for
# this machine) that with_https_server.sh starts around the Windows test program.
set(HUB_HTTPS_FIXTURE_SERVER "" CACHE FILEPATH "https_fixture_server built for the build machine")
add_library(hub_test_root_store STATIC ${TESTS}/windows/support/root_store.cpp)
target_include_directories(hub_test_root_store PUBLIC ${TESTS}/windows)
target_link_libraries(hub_test_root_store PUBLIC hub_core crypt32)
add_executable(hub_windows_net_tests ${TESTS}/windows/net/winhttp_fetcher_test.cpp)
target_include_directories(hub_windows_net_tests PRIVATE ${TESTS})
target_compile_options(hub_windows_net_tests PRIVATE ${HUB_WARNINGS})
target_link_libraries(hub_windows_net_tests PRIVATE hub_adapters hub_test_root_store gtest_main)
set(untrusted WinHttpFetcherTest.ServerIsRefusedWhileItsCaIsNotTrusted)
add_test(NAME ${untrusted} COMMAND bash ${TESTS}/windows/with_https_server.sh
  ${HUB_HTTPS_FIXTURE_SERVER} ${HUB_WINE} $<TARGET_FILE:hub_windows_net_tests>
  --gtest_filter=${untrusted})
add_test(NAME WinHttpFetcherTest.WithTheTestCaTrusted COMMAND bash
  ${TESTS}/windows/with_https_server.sh ${HUB_HTTPS_FIXTURE_SERVER} ${HUB_WINE}
  $<TARGET_FILE:hub_windows_net_tests> --gtest_filter=-${untrusted})

# hubctl on Linux and hubctl.exe under Wine answer a table of calls alike, the scanner's in a
# prefix where a product installer made by scripts/build.sh has run.
set(HUB_LINUX_HUBCTL "" CACHE FILEPATH "hubctl of the Linux build, to compare answers with")
set(HUB_LINUX_DEVSERVICES "" CACHE FILEPATH "the stand-in services of the Linux build")
add_executable(hub_test_trust_ca ${TESTS}/windows/trust_ca.cpp)
target_link_libraries(hub_test_trust_ca PRIVATE hub_test_root_store)
add_test(NAME HubctlSameAnswersOnBothSystems COMMAND bash ${TESTS}/windows/same_answers.sh
  ${HUB_LINUX_HUBCTL} ${HUB_WINE} $<TARGET_FILE:hubctl> ${PROJECT_SOURCE_DIR}/.devservices
  ${HUB_LINUX_DEVSERVICES} $<TARGET_FILE:hub_test_trust_ca>)

# The connection check through hubctl.exe diagnose --json, one case each against real loopback
# servers (a Linux program built by scripts/build-windows.sh) and the stand-in services, each
# answer compared with Linux hubctl's. A case that Wine's WinHTTP cannot show is skipped.
set(HUB_DIAGNOSE_FIXTURE_SERVERS "" CACHE FILEPATH "diagnose_fixture_servers for the build machine")
foreach(case refused unknown-name gateway name-mismatch expired not-yet-valid proxy-password
    captive-portal stand-in)
  add_test(NAME HubctlDiagnose.${case} COMMAND bash ${TESTS}/windows/diagnose_test.sh ${case}
    ${HUB_DIAGNOSE_FIXTURE_SERVERS} ${HUB_WINE} $<TARGET_FILE:hubctl>
    $<TARGET_FILE:hub_test_trust_ca> ${HUB_LINUX_HUBCTL} ${HUB_LINUX_DEVSERVICES}
    ${PROJECT_SOURCE_DIR}/.devservices)
  set_tests_properties(HubctlDiagnose.${case} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()

# The window program and the Hub's own installers, where the WebView2 SDK let them be built.
if(TARGET halvane-hub)
  add_test(NAME HubProgram.CarriesItsResources COMMAND bash
    ${TESTS}/windows/program_resources_test.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:halvane-hub>)
  add_test(NAME HubProgram.EndsWithoutAWebView2Runtime COMMAND bash
    ${TESTS}/windows/runtime_missing_test.sh ${HUB_WINE} $<TARGET_FILE:halvane-hub>)
  # Without WebView2Loader.dll beside it; its message box read from the screen.
  add_executable(hub_test_message_box_reader ${TESTS}/windows/message_box_reader.c)
  add_test(NAME HubProgram.TellsOfAMissingLoader COMMAND bash
    ${TESTS}/windows/loader_missing_test.sh ${HUB_WINE} $<TARGET_FILE:halvane-hub>
    $<TARGET_FILE:hub_test_message_box_reader>)
  # Each in a Wine prefix of its own, as a computer that never had the Hub.
  add_test(NAME HubInstallers.Msi COMMAND bash ${TESTS}/windows/installers_test.sh ${HUB_WINE}
    ${HUB_MSI} msi $<TARGET_FILE:hub_test_argv_recorder> $<TARGET_FILE:hub_test_desktop_shell>)
  add_test(NAME HubInstallers.Nsis COMMAND bash ${TESTS}/windows/installers_test.sh ${HUB_WINE}
    ${HUB_SETUP} nsis $<TARGET_FILE:hub_test_argv_recorder> $<TARGET_FILE:hub_test_desktop_shell>)
  # The installers' WebView2 Runtime check, with a stand-in for the Evergreen bootstrapper.
  add_executable(hub_test_webview2_bootstrapper ${TESTS}/windows/webview2_bootstrapper_stand_in.c)
  target_link_libraries(hub_test_webview2_bootstrapper PRIVATE shell32)
  foreach(kind Msi Nsis)
    string(TOLOWER ${kind} kind_name)
    add_test(NAME HubInstallers.WebView2Runtime${kind} COMMAND bash
      ${TESTS}/windows/webview2_runtime_test.sh ${HUB_WINE} ${kind_name}
      ${HUB_PACKAGES_DIR}/stage-${kind_name} $<TARGET_FILE:hub_test_webview2_bootstrapper>)
  endforeach()
  # The setup over a Hub that is running, with a stand-in for it.
  add_executable(hub_test_running_hub ${TESTS}/windows/running_hub_stand_in.c)
  add_test(NAME HubInstallers.NsisOverARunningHub COMMAND bash
    ${TESTS}/windows/setup_running_hub_test.sh ${HUB_WINE} ${HUB_SETUP}
    $<TARGET_FILE:hub_test_running_hub>)
  # The installed Hub updates itself to the newer real Hub that stand-in services offer. Only
  # from the MSI: the NSIS setup, in the passive mode the Hub asks for, needs a window, and Wine
  # here has no display (the setup ends at once with status 255 and installs nothing).
  add_test(NAME HubUpdate.Msi COMMAND bash ${TESTS}/windows/hub_update_test.sh ${HUB_WINE}
    ${HUB_MSI} msi ${HUB_NEXT_MSI} ${HUB_NEXT_SETUP} ${PROJECT_SOURCE_DIR}/.devservices
    ${HUB_LINUX_DEVSERVICES} $<TARGET_FILE:hub_test_trust_ca>)
endif()

# The WebView2 double: a WebView2Loader.dll for tests alone, in a folder of its own (never beside
# the program the packages take). Its vtables come from the restored SDK header.
if(TARGET halvane-hub)
  set(WV2_DOUBLE ${TESTS}/windows/webview2_double)
  set(WV2_DOUBLE_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/webview2_double)
  find_program(HUB_NODE node REQUIRED)
  add_custom_command(OUTPUT ${WV2_DOUBLE_GENERATED}/not_implemented.h
    COMMAND ${HUB_NODE} ${WV2_DOUBLE}/not_implemented.mjs
      ${HUB_WEBVIEW2_SDK}/build/native/include/WebView2.h ${WV2_DOUBLE_GENERATED}/not_implemented.h
      ICoreWebView2Environment5 ICoreWebView2Controller2 ICoreWebView2_11 ICoreWebView2Settings6
      ICoreWebView2Deferral ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse
      ICoreWebView2WebResourceRequestedEventArgs ICoreWebView2WebMessageReceivedEventArgs
      ICoreWebView2NavigationStartingEventArgs ICoreWebView2NewWindowRequestedEventArgs
      ICoreWebView2DownloadStartingEventArgs ICoreWebView2ProcessFailedEventArgs
      ICoreWebView2BrowserProcessExitedEventArgs ICoreWebView2ContextMenuRequestedEventArgs
      ICoreWebView2ContextMenuItemCollection ICoreWebView2ContextMenuItem
      ICoreWebView2ContextMenuTarget
    DEPENDS ${WV2_DOUBLE}/not_implemented.mjs
    COMMENT "Making the WebView2 double's E_NOTIMPL slots from the SDK header")
  file(GLOB WV2_DOUBLE_SOURCES CONFIGURE_DEPENDS ${WV2_DOUBLE}/*.cpp)
  add_library(hub_test_webview2_double SHARED ${WV2_DOUBLE_SOURCES}
    ${WV2_DOUBLE_GENERATED}/not_implemented.h ${WV2_DOUBLE}/webview2_double.def)
  set_target_properties(hub_test_webview2_double PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webview2_double UNITY_BUILD OFF)
  target_include_directories(hub_test_webview2_double PRIVATE ${WV2_DOUBLE_GENERATED} ${SRC})
  target_include_directories(hub_test_webview2_double SYSTEM PRIVATE ${SRC}/shell/windows/compat
    ${HUB_WEBVIEW2_SDK}/build/native/include)
  target_link_libraries(hub_test_webview2_double PRIVATE nlohmann_json::nlohmann_json ole32 user32
    shell32 gdi32 advapi32 bcrypt crypt32 ws2_32)
  target_link_options(hub_test_webview2_double PRIVATE -static)
  add_dependencies(hub_windows_tests hub_test_webview2_double)

  # Each scenario is one case: the real halvane-hub.exe under Wine against the double, then
  # its transcript checked against the scenario's expectations.
  file(GLOB WV2_SCENARIOS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/windows/scenarios/*.jsonl)
  foreach(scenario ${WV2_SCENARIOS})
    get_filename_component(name ${scenario} NAME_WE)
    add_test(NAME WebView2Double.${name} COMMAND bash ${TESTS}/windows/webview2_double_test.sh
      ${PROJECT_SOURCE_DIR} ${scenario} $<TARGET_FILE:halvane-hub>
      $<TARGET_FILE:hub_test_webview2_double>)
  endforeach()

  # The double's own rule for what it leaves out, shown by a program that calls such slots:
  # the checker takes its transcript only with the faults expected.
  add_executable(hub_test_unimplemented_caller ${TESTS}/windows/unimplemented_caller.cpp)
  target_include_directories(hub_test_unimplemented_caller PRIVATE ${SRC})
  target_include_directories(hub_test_unimplemented_caller SYSTEM PRIVATE
    ${SRC}/shell/windows/compat ${HUB_WEBVIEW2_SDK}/build/native/include)
  target_link_libraries(hub_test_unimplemented_caller PRIVATE ole32 user32)
  add_test(NAME WebView2DoubleRules.NotImplemented COMMAND bash
    ${TESTS}/windows/double_rules_test.sh ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/tests/windows/double_rules/not_implemented.jsonl
    $<TARGET_FILE:hub_test_unimplemented_caller> $<TARGET_FILE:hub_test_webview2_double>)

  # The same program and double in engine mode: the real page in Debian's Chromium, driven by
  # the tests in tests/windows/engine/ and the real-window suites.
  find_program(HUB_NPX npx REQUIRED)
  add_executable(hub_test_idle_program ${TESTS}/windows/idle_program.c)
  add_test(NAME WebView2Engine.Page COMMAND ${HUB_NPX} vitest run --config vitest.windows.config.ts
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(WebView2Engine.Page PROPERTIES ENVIRONMENT
    "HUB_PROGRAM=$<TARGET_FILE:halvane-hub>;HUB_WEBVIEW2_DOUBLE=$<TARGET_FILE:hub_test_webview2_double>;HUB_TRUST_CA=$<TARGET_FILE:hub_test_trust_ca>;HUB_IDLE_PROGRAM=$<TARGET_FILE:hub_test_idle_program>")
endif()
