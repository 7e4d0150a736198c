# The key that signs release manifests, built into the executable (src/crypto/manifest_keys.cpp.in)
# so that the host can check an offline bundle's manifest as the page checks an online one.
#   HUB_MANIFEST_PUBLIC_KEY_FILE  PEM SubjectPublicKeyInfo (RSA), relative to the source folder
#   HUB_MANIFEST_KEY_ID           the keyId its signatures name ("production" unless given)
# The release configuration refuses to build without a key. The local one reads the key the
# stand-in services made, as the page's local build does.
set(HUB_MANIFEST_PUBLIC_KEY_FILE "" CACHE STRING "release manifest public key (PEM)")
set(HUB_MANIFEST_KEY_ID "production" CACHE STRING "keyId of the release manifest key")

set(hub_manifest_key_file "${HUB_MANIFEST_PUBLIC_KEY_FILE}")
if(NOT hub_manifest_key_file AND HUB_CONFIGURATION STREQUAL "local")
  set(hub_manifest_key_file ".devservices/manifest-public.pem")
endif()
set(HUB_MANIFEST_KEY_PEM "")
if(hub_manifest_key_file)
  get_filename_component(hub_manifest_key_file "${hub_manifest_key_file}" ABSOLUTE
                         BASE_DIR "${PROJECT_SOURCE_DIR}")
  if(EXISTS "${hub_manifest_key_file}")
    file(READ "${hub_manifest_key_file}" HUB_MANIFEST_KEY_PEM)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${hub_manifest_key_file}")
  elseif(HUB_CONFIGURATION STREQUAL "local")
    message(WARNING "No release manifest key at ${hub_manifest_key_file}: start the stand-in "
                    "services once and configure again, or every bundle will be refused.")
  else()
    message(FATAL_ERROR "HUB_MANIFEST_PUBLIC_KEY_FILE ${hub_manifest_key_file} does not exist")
  endif()
endif()
if(HUB_CONFIGURATION STREQUAL "release" AND NOT HUB_MANIFEST_KEY_PEM MATCHES "BEGIN PUBLIC KEY")
  message(FATAL_ERROR "The release configuration needs HUB_MANIFEST_PUBLIC_KEY_FILE: the PEM "
                      "public key that signs the account service's release manifests.")
endif()
foreach(value IN ITEMS "${HUB_MANIFEST_KEY_PEM}" "${HUB_MANIFEST_KEY_ID}")
  if(value MATCHES "[\"\\\\]|\\)pem")
    message(FATAL_ERROR "The release manifest key settings may not contain quotes or backslashes")
  endif()
endforeach()
configure_file(${SRC}/crypto/manifest_keys.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/manifest_keys.cpp
  @ONLY)
