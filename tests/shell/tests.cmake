# The updater tests check the key that this build trusts.
target_compile_definitions(test_shell PRIVATE TESSAROND_TEST_UPDATER_PUBKEY="${TESSAROND_UPDATER_PUBKEY}")
target_link_libraries(test_shell PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
