# An evicted pool closes its connections on the blocking pool after the test
# has moved on; the test process then ends as the program does, without
# exit-time clean-ups under that thread.
target_sources(test_postgres PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/exit_main.cpp)
