# A stand-in client library that lacks one entry point, for the loader tests.
if(TARGET test_mysql_driver)
  add_library(tsq_fake_mysql_partial SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_client_partial.c)
  set_target_properties(tsq_fake_mysql_partial PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-fixtures/mysql_driver)
  add_dependencies(test_mysql_driver tsq_fake_mysql_partial)
  # Named relative to the build's top folder, where the test finds it.
  target_compile_definitions(test_mysql_driver PRIVATE
    TSQ_FAKE_MYSQL_PARTIAL="$<PATH:RELATIVE_PATH,$<TARGET_FILE:tsq_fake_mysql_partial>,${CMAKE_BINARY_DIR}>")
endif()
