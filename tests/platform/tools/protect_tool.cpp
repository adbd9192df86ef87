// Runs one data-protection call in a process of its own, for the tests of
// where the master key is kept: each call then meets the keyring (or the
// lack of one) that its environment names, as the program would.
//
//   tsq-protect-tool protect|unprotect HEX [THREADS]
//
// Reads its standard input to the end first, so that a test can start many
// and release them at once; then makes the call on THREADS threads at once
// (one by default) and prints each result in hex on a line of its own, or
// the errors on standard error with exit status 1.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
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
    const std::string_view op = argc > 1 ? argv[1] : "";
    if ((argc != 3 && argc != 4) || (op != "protect" && op != "unprotect")) {
        std::fprintf(stderr, "usage: %s protect|unprotect HEX [THREADS]\n", argv[0]);
        return 2;
    }
    const int threads = argc == 4 ? std::stoi(argv[3]) : 1;
    char buffer[256];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    const std::vector<std::uint8_t> input = from_hex(argv[2]);
    std::vector<util::Result<std::vector<std::uint8_t>>> results(threads);
    {
        std::vector<std::jthread> running;
        for (int i = 0; i < threads; ++i) {
            running.emplace_back([&, i] {
                results[i] =
                    op == "protect" ? platform::protect(input) : platform::unprotect(input);
            });
        }
    }
    int status = 0;
    for (const auto& result : results) {
        if (result) {
            std::printf("%s\n", to_hex(*result).c_str());
        } else {
            error_chain(result.error());
            status = 1;
        }
    }
    return status;
}
