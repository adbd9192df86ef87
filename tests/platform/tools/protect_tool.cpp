// Runs one data-protection call in a process of its own, for the tests of
// where the master key is kept: each call then meets the keyring (or the
// lack of one) that its environment names, as the program would.
//
//   tsq-protect-tool protect|unprotect HEX
//
// Reads its standard input to the end first, so that a test can start many
// and release them at once; prints the result in hex, or the error on
// standard error with exit status 1.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/protect.h"

namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : bytes) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 15]);
    }
    return hex;
}

void error_chain(const util::Error& error) {
    std::fprintf(stderr, "%s", error.message().c_str());
    for (const util::Error* cause = error.cause(); cause != nullptr; cause = cause->cause())
        std::fprintf(stderr, ": %s", cause->message().c_str());
    std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s protect|unprotect HEX\n", argv[0]);
        return 2;
    }
    char buffer[256];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    const std::string_view op = argv[1];
    const std::vector<std::uint8_t> input = from_hex(argv[2]);
    util::Result<std::vector<std::uint8_t>> result;
    if (op == "protect") {
        result = platform::protect(input);
    } else if (op == "unprotect") {
        result = platform::unprotect(input);
    } else {
        std::fprintf(stderr, "unknown call %s\n", argv[1]);
        return 2;
    }
    if (!result) {
        error_chain(result.error());
        return 1;
    }
    std::printf("%s\n", to_hex(*result).c_str());
    return 0;
}
