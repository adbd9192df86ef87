# Fuzz targets: tests/fuzz/<name>.cpp becomes fuzz_<name>, one reader of
# outside input each, run by scripts/fuzz. The engine is libFuzzer from
# Debian's clang package, linked into code that GCC compiles: Debian's clang
# cannot compile libstdc++'s <expected>, so GCC's own coverage is handed to
# libFuzzer by engine/coverage.cpp. libFuzzer's stand-in for that coverage
# call (which only says it is unsupported) is made weak in a copy of its
# archive, so that ours is the one linked.
file(GLOB _tsq_libfuzzer /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
if(NOT _tsq_libfuzzer)
  message(FATAL_ERROR "libFuzzer not found: install clang and libclang-rt-14-dev (scripts/setup)")
endif()
list(GET _tsq_libfuzzer -1 _tsq_libfuzzer)
find_program(TSQ_OBJCOPY objcopy REQUIRED)
set(_tsq_engine_archive ${CMAKE_BINARY_DIR}/libfuzzer-engine.a)
add_custom_command(
  OUTPUT ${_tsq_engine_archive}
  COMMAND ${TSQ_OBJCOPY} --weaken-symbol=__sanitizer_cov_trace_pc ${_tsq_libfuzzer} ${_tsq_engine_archive}
  DEPENDS ${_tsq_libfuzzer}
  COMMENT "libFuzzer with the coverage call left to tests/fuzz/engine"
  VERBATIM)
add_custom_target(tsq_fuzz_engine_archive DEPENDS ${_tsq_engine_archive})
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)

add_library(tsq_fuzz_engine STATIC ${CMAKE_CURRENT_LIST_DIR}/engine/coverage.cpp)
# The coverage callback itself must not be instrumented.
target_compile_options(tsq_fuzz_engine PRIVATE -fno-sanitize=all
                       -fno-sanitize-coverage=trace-pc,trace-cmp)
add_dependencies(tsq_fuzz_engine tsq_fuzz_engine_archive)
target_link_libraries(tsq_fuzz_engine PUBLIC ${_tsq_engine_archive} Threads::Threads
                      ${CMAKE_DL_LIBS})

set(TSQ_FUZZ_TARGETS)
macro(tsq_fuzz name)
  add_executable(fuzz_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${ARGN})
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(fuzz_${name} PRIVATE tsq_build_settings tsq_fuzz_engine)
  list(APPEND TSQ_FUZZ_TARGETS fuzz_${name})
endmacro()

set(_src ${CMAKE_SOURCE_DIR}/src)
tsq_fuzz(split)
target_link_libraries(fuzz_split PRIVATE tsq_sql SQLite::SQLite3)
tsq_fuzz(json)
target_link_libraries(fuzz_json PRIVATE tsq_util)
tsq_fuzz(record ${_src}/commands/inputs.cpp)
target_link_libraries(fuzz_record PRIVATE tsq_storage)
tsq_fuzz(base64)
target_link_libraries(fuzz_base64 PRIVATE tsq_util)
tsq_fuzz(text)
target_link_libraries(fuzz_text PRIVATE tsq_util)
tsq_fuzz(bridge ${_src}/shell/bridge.cpp)
target_link_libraries(fuzz_bridge PRIVATE tsq_util)
tsq_fuzz(assets ${_src}/shell/assets.cpp ${_src}/shell/csp.cpp)
target_link_libraries(fuzz_assets PRIVATE tsq_util PkgConfig::BROTLI PkgConfig::GLIB)
target_compile_definitions(fuzz_assets PRIVATE TESSAROND_AVATAR_HOST="${TESSAROND_AVATAR_HOST}"
                           TESSAROND_CHAT_IMAGE_HOST="${TESSAROND_CHAT_IMAGE_HOST}")
tsq_fuzz(paths ${_src}/commands/paths.cpp)
target_link_libraries(fuzz_paths PRIVATE tsq_util)
tsq_fuzz(service_address)
target_link_libraries(fuzz_service_address PRIVATE tsq_cloud)
tsq_fuzz(replies)
target_link_libraries(fuzz_replies PRIVATE tsq_cloud)
tsq_fuzz(identity)
target_link_libraries(fuzz_identity PRIVATE tsq_device_identity)
tsq_fuzz(dump)
target_link_libraries(fuzz_dump PRIVATE tsq_export tsq_sql)
tsq_fuzz(server_text)
target_link_libraries(fuzz_server_text PRIVATE tsq_monitor tsq_users tsq_sql)

add_custom_target(fuzz_targets DEPENDS ${TSQ_FUZZ_TARGETS})
