#pragma once
// What every fuzz target shares: the entry point the engine calls with one
// input, and the check of a property that names it, shows the values and
// aborts, which the engine records as a crash with the input that caused it.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_TARGET \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)

namespace fuzz {

[[noreturn]] inline void broken(const char* file, int line, const char* property,
                                const std::string& detail) {
    std::fprintf(stderr, "fuzz: property broken at %s:%d: %s\n%s\n", file, line, property,
                 detail.c_str());
    std::fflush(stderr);
    std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Bytes as a C-style literal, so that the failure report shows every byte.
inline std::string shown(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte >= 0x20 && byte < 0x7f) {
            out.push_back(c);
        } else {
            out += fmt::format("\\x{:02x}", byte);
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace fuzz

#define FUZZ_CHECK(cond, ...)                                                             \
    do {                                                                                  \
        if (!(cond)) ::fuzz::broken(__FILE__, __LINE__, #cond, fmt::format(__VA_ARGS__)); \
    } while (0)
