# One data-protection call per process, for the keyring tests: each child
# meets the session bus its environment names.
if(TARGET test_platform)
  add_executable(tsq-protect-tool ${CMAKE_CURRENT_LIST_DIR}/tools/protect_tool.cpp)
  target_link_libraries(tsq-protect-tool PRIVATE tsq_platform)
  add_dependencies(test_platform tsq-protect-tool)
  # Named relative to the build's top folder, where the test finds it.
  target_compile_definitions(test_platform PRIVATE
    TSQ_PROTECT_TOOL="$<PATH:RELATIVE_PATH,$<TARGET_FILE:tsq-protect-tool>,${CMAKE_BINARY_DIR}>")
endif()
