# The program ships its client library: the build copies Debian's MariaDB
# Connector/C and its authentication plug-ins to
# <build>/resources/native/mariadb/lib, the first folder the loader searches
# beside the program.
set(TESSAROND_MARIADB_CLIENT_LIB /usr/lib/x86_64-linux-gnu/libmariadb.so.3
    CACHE FILEPATH "MariaDB Connector/C library shipped with the program")
set(TESSAROND_MARIADB_PLUGIN_DIR /usr/lib/x86_64-linux-gnu/libmariadb3/plugin
    CACHE PATH "Plug-in folder of that library")

set(_tsq_mariadb_dest ${CMAKE_BINARY_DIR}/resources/native/mariadb/lib)
if(EXISTS ${TESSAROND_MARIADB_CLIENT_LIB})
  file(GLOB _tsq_mariadb_plugins CONFIGURE_DEPENDS ${TESSAROND_MARIADB_PLUGIN_DIR}/*.so)
  set(_tsq_mariadb_outputs ${_tsq_mariadb_dest}/libmariadb.so.3)
  set(_tsq_mariadb_plugin_copy)
  foreach(_plugin IN LISTS _tsq_mariadb_plugins)
    get_filename_component(_plugin_name ${_plugin} NAME)
    list(APPEND _tsq_mariadb_outputs ${_tsq_mariadb_dest}/plugin/${_plugin_name})
  endforeach()
  if(_tsq_mariadb_plugins)
    set(_tsq_mariadb_plugin_copy COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_tsq_mariadb_plugins}
                                 ${_tsq_mariadb_dest}/plugin/)
  endif()
  add_custom_command(
    OUTPUT ${_tsq_mariadb_outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_tsq_mariadb_dest}/plugin
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TESSAROND_MARIADB_CLIENT_LIB}
            ${_tsq_mariadb_dest}/libmariadb.so.3
    ${_tsq_mariadb_plugin_copy}
    DEPENDS ${TESSAROND_MARIADB_CLIENT_LIB} ${_tsq_mariadb_plugins}
    COMMENT "Copying the MariaDB client library into resources/native/mariadb/lib"
    VERBATIM)
  add_custom_target(tsq_mariadb_bundle DEPENDS ${_tsq_mariadb_outputs})
  add_dependencies(tsq_mysql_driver tsq_mariadb_bundle)
else()
  message(WARNING "${TESSAROND_MARIADB_CLIENT_LIB} not found (install libmariadb3): "
                  "the program will find no MySQL client library")
endif()
