#pragma once
// The build a test program belongs to and the source tree that build was
// configured from, found when the test runs rather than compiled in: an
// object file that names no folder of its clone is the same in every clone,
// so that the compiler cache serves another clone of the same commit.
//
// Every test program sits in the top folder of its build, and configuring
// the build leaves the source folder's path there in `source-dir`.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace test_support {

// The top folder of the build that made the running test program.
inline const std::filesystem::path& binary_dir() {
    static const std::filesystem::path dir =
        std::filesystem::canonical("/proc/self/exe").parent_path();
    return dir;
}

// The source tree of that build.
inline const std::filesystem::path& source_dir() {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path file = binary_dir() / "source-dir";
        std::ifstream in(file);
        std::string line;
        if (!std::getline(in, line) || line.empty()) {
            throw std::runtime_error("no source folder named in " + file.string() +
                                     " (configure the build again)");
        }
        return std::filesystem::path(line);
    }();
    return dir;
}

}  // namespace test_support
