# The program's start with its window (run.cpp) is kept apart from the rest
# of the module, so that the headless runner links the dispatcher and the
# command families without the window shell and its web engine.
set(_tsq_lib_window ${CMAKE_SOURCE_DIR}/src/lib/run.cpp)
get_target_property(_tsq_lib_sources tsq_lib SOURCES)
list(REMOVE_ITEM _tsq_lib_sources ${_tsq_lib_window})
set_property(TARGET tsq_lib PROPERTY SOURCES ${_tsq_lib_sources})
add_library(tsq_lib_window STATIC ${_tsq_lib_window})
target_link_libraries(tsq_lib_window PUBLIC tsq_lib tsq_shell)
