# Configures the project with configuration names that are neither "local" nor "release":
# each must stop CMake with an error that names the two it takes.
# cmake -DSOURCE=<project> -DSCRATCH=<empty build folder> -P unknown_configuration.cmake
set(names "Release" "LOCAL" "debug" "releases" " release" "")
set(failures 0)
foreach(name IN LISTS names)
  file(REMOVE_RECURSE "${SCRATCH}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${SCRATCH}" "-DHUB_CONFIGURATION=${name}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${err}" "it must be \"local\" or \"release\"" named)
  if(result EQUAL 0 OR named EQUAL -1)
    message(SEND_ERROR "HUB_CONFIGURATION \"${name}\" was not refused (status ${result}):\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} unknown configuration names were taken")
endif()
