# The Hub's self-update settings, built into the executable (src/update/build_settings.cpp).
#   HUB_UPDATE_ENDPOINT     address of the update manifest (HTTPS, path /hub/latest.json)
#   HUB_UPDATE_PUBKEY       Base64 of the minisign public-key file that signs Hub updates
#   HUB_UPDATE_PUBKEY_FILE  that key file itself, read here when HUB_UPDATE_PUBKEY is empty
# The release configuration refuses to build without an endpoint and a key. The local one
# points at the stand-in services on this machine and reads the key they made.
set(HUB_UPDATE_ENDPOINT "" CACHE STRING "Hub update manifest address")
set(HUB_UPDATE_PUBKEY "" CACHE STRING "Base64 of the minisign public-key file for Hub updates")
set(HUB_UPDATE_PUBKEY_FILE "" CACHE STRING
    "minisign public-key file for Hub updates, relative to the source folder when not absolute")

# CMake has no Base64 of its own; a key file is a hundred bytes, so this loop is cheap.
function(hub_base64_of_file out path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(encoded "")
  set(at 0)
  while(at LESS hex_length)
    math(EXPR left "${hex_length} - ${at}")
    if(left GREATER 6)
      set(left 6)
    endif()
    string(SUBSTRING "${hex}" ${at} ${left} group)
    math(EXPR byte_count "${left} / 2")
    while(left LESS 6)
      string(APPEND group "0")
      math(EXPR left "${left} + 1")
    endwhile()
    math(EXPR value "0x${group}")
    math(EXPR char_count "${byte_count} + 1")
    foreach(shift 18 12 6 0)
      if(char_count GREATER 0)
        math(EXPR index "(${value} >> ${shift}) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 char)
        string(APPEND encoded "${char}")
      else()
        string(APPEND encoded "=")
      endif()
      math(EXPR char_count "${char_count} - 1")
    endforeach()
    math(EXPR at "${at} + 6")
  endwhile()
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()

set(hub_update_endpoint "${HUB_UPDATE_ENDPOINT}")
set(hub_update_pubkey "${HUB_UPDATE_PUBKEY}")
set(hub_update_pubkey_file "${HUB_UPDATE_PUBKEY_FILE}")
if(HUB_CONFIGURATION STREQUAL "local")
  if(NOT hub_update_endpoint)
    set(hub_update_endpoint "https://127.0.0.1:8443/hub/latest.json")
  endif()
  if(NOT hub_update_pubkey_file)
    set(hub_update_pubkey_file ".devservices/update.pub")
  endif()
endif()

if(NOT hub_update_pubkey AND hub_update_pubkey_file)
  get_filename_component(hub_update_pubkey_file "${hub_update_pubkey_file}" ABSOLUTE
                         BASE_DIR "${PROJECT_SOURCE_DIR}")
  if(EXISTS "${hub_update_pubkey_file}")
    hub_base64_of_file(hub_update_pubkey "${hub_update_pubkey_file}")
    # A new key from the stand-in services reconfigures the build.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${hub_update_pubkey_file}")
  elseif(HUB_CONFIGURATION STREQUAL "local")
    message(WARNING "No Hub update key at ${hub_update_pubkey_file}: start the stand-in services "
                    "once and configure again, or every Hub update will be refused.")
  else()
    message(FATAL_ERROR "HUB_UPDATE_PUBKEY_FILE ${hub_update_pubkey_file} does not exist")
  endif()
endif()

if(HUB_CONFIGURATION STREQUAL "release" AND (NOT hub_update_endpoint OR NOT hub_update_pubkey))
  message(FATAL_ERROR "The release configuration needs HUB_UPDATE_ENDPOINT and HUB_UPDATE_PUBKEY "
                      "(or HUB_UPDATE_PUBKEY_FILE): the maker's update address and signing key.")
endif()
foreach(value IN ITEMS "${hub_update_endpoint}" "${hub_update_pubkey}")
  if(value MATCHES "[\"\\\\;]")
    message(FATAL_ERROR "Hub update settings may not contain quotes, backslashes or semicolons: ${value}")
  endif()
endforeach()

set_property(SOURCE ${SRC}/update/build_settings.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "HUB_UPDATE_ENDPOINT=\"${hub_update_endpoint}\"" "HUB_UPDATE_PUBKEY=\"${hub_update_pubkey}\"")
