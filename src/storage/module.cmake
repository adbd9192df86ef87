# The key of the legacy secret form comes from the build, never from the
# source. It is handed to the code in hexadecimal so that any printable
# character survives the compiler's command line unchanged.
if(NOT "${TESSAROND_LEGACY_SECRET_KEY}" STREQUAL "")
  string(LENGTH "${TESSAROND_LEGACY_SECRET_KEY}" _tsq_legacy_key_length)
  if(NOT _tsq_legacy_key_length EQUAL 32 OR NOT "${TESSAROND_LEGACY_SECRET_KEY}" MATCHES "^[ -~]+$")
    message(FATAL_ERROR "TESSAROND_LEGACY_SECRET_KEY must be exactly 32 printable ASCII characters")
  endif()
  string(HEX "${TESSAROND_LEGACY_SECRET_KEY}" _tsq_legacy_key_hex)
  # On the one source that reads it, so the module's others compile as in a
  # build without the key.
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/storage/secrets.cpp TARGET_DIRECTORY tsq_storage APPEND
               PROPERTY COMPILE_DEFINITIONS TESSAROND_LEGACY_SECRET_KEY_HEX="${_tsq_legacy_key_hex}")
endif()
