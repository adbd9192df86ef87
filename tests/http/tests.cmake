# The test server speaks TLS through OpenSSL and makes its certificates with it.
target_link_libraries(test_http PRIVATE OpenSSL::SSL OpenSSL::Crypto)
