// A test main that ends the process the way the program does (src/main.cpp):
// with _exit, so that static destructors and exit-time clean-ups (OpenSSL's
// teardown of its locks among them) never run under blocking-pool threads
// that are still finishing their work, such as an evicted pool closing its
// connections.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    _exit(result);
}
