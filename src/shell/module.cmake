# Window shell: the embedded front end is generated into the build from
# frontend/dist by tools/gen_assets, and the shell's build settings.

pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(LIBSOUP REQUIRED IMPORTED_TARGET libsoup-3.0)

# Public key of the signing tool whose signatures the updater accepts: the
# standard base64 of its two-line public-key text. The default key's secret
# half was never kept, so a build that must install updates sets its own.
set(TESSAROND_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODcxREM2MjE0QUMwMUY4NQpSV1NGSDhCS0ljWWRoeWtVT281UVN0ZHBHMThnbEZndHNwVkNpK0xPaUJ4ODVhOVB4ZjlUV3VLRQo="
  CACHE STRING "Updater public key (base64 of the minisign public-key text)")
# Outside image hosts that the page may show pictures from (account avatars).
set(TESSAROND_AVATAR_HOST "ui-avatars.com" CACHE STRING "Host of the avatar-image service")
set(TESSAROND_CHAT_IMAGE_HOST "cdn.discordapp.com" CACHE STRING "Host of the chat service's image server")

set(_tsq_dist ${CMAKE_SOURCE_DIR}/frontend/dist)
set(_tsq_icon ${CMAKE_SOURCE_DIR}/resources/icons/hicolor/32x32/apps/com.tessarond.sql.png)
set(_tsq_gen ${CMAKE_BINARY_DIR}/generated/shell)
file(MAKE_DIRECTORY ${_tsq_gen})
# CONFIGURE_DEPENDS: files added to or removed from dist/ re-run the glob, so
# a new front-end build (new hashed names) regenerates the table.
file(GLOB_RECURSE _tsq_dist_files CONFIGURE_DEPENDS ${_tsq_dist}/*)

add_executable(tsq_gen_assets ${CMAKE_SOURCE_DIR}/tools/gen_assets/main.cpp)
target_link_libraries(tsq_gen_assets PRIVATE PkgConfig::BROTLI PkgConfig::GDK_PIXBUF OpenSSL::Crypto)

add_custom_command(
  OUTPUT ${_tsq_gen}/assets_table.cpp ${_tsq_gen}/assets.bin
  COMMAND tsq_gen_assets ${_tsq_dist} ${_tsq_icon} ${_tsq_gen}/assets_table.cpp ${_tsq_gen}/assets.bin
  DEPENDS tsq_gen_assets ${_tsq_dist_files} ${_tsq_icon}
  COMMENT "Embedding the front end from frontend/dist"
  VERBATIM)
target_sources(tsq_shell PRIVATE ${_tsq_gen}/assets_table.cpp)
# The generated source pulls its blob in with .incbin.
set_source_files_properties(${_tsq_gen}/assets_table.cpp PROPERTIES OBJECT_DEPENDS ${_tsq_gen}/assets.bin)

target_link_libraries(tsq_shell PUBLIC PkgConfig::LIBSOUP PkgConfig::GDK_PIXBUF)
target_compile_definitions(tsq_shell PRIVATE
  TESSAROND_UPDATER_PUBKEY="${TESSAROND_UPDATER_PUBKEY}"
  TESSAROND_AVATAR_HOST="${TESSAROND_AVATAR_HOST}"
  TESSAROND_CHAT_IMAGE_HOST="${TESSAROND_CHAT_IMAGE_HOST}"
  $<$<CONFIG:Debug>:TESSAROND_DEBUG_BUILD=1>)

# What WebKit loads into the window's web process (page_extension/): large
# answers reach the page without a copy. It lives beside the programs, in
# web-extensions/, where the shell points WebKit to it. The sanitizer builds,
# which run no window, leave it out: the web process is not instrumented.
if(NOT TESSAROND_SANITIZE AND NOT TESSAROND_TSAN AND NOT TESSAROND_FUZZ)
  pkg_check_modules(WEBKIT_PAGE REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
  add_library(tessarond-page MODULE ${CMAKE_SOURCE_DIR}/src/shell/page_extension/extension.cpp)
  target_link_libraries(tessarond-page PRIVATE PkgConfig::WEBKIT_PAGE tsq_test_seams)
  set_target_properties(tessarond-page PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/web-extensions
    CXX_VISIBILITY_PRESET hidden)
  add_dependencies(tsq_shell tessarond-page)
endif()
