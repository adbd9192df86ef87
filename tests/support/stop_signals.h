#pragma once
// The ways a program is stopped while it writes a file, for the tests that
// show it leaves nothing behind: each stop signal, on a file system that
// makes files without a name and on one that cannot (a FUSE folder, vfat),
// which the test build stands in for with an environment switch. SIGKILL
// cannot be caught, so it is tried only where nothing is named.

#include <signal.h>

#include <cstring>
#include <map>
#include <string>

namespace test_support {

struct StopCase {
    bool unnamed_files;
    int signal;

    // For SCOPED_TRACE.
    std::string describe() const {
        return std::string(::strsignal(signal)) +
               (unnamed_files ? ", unnamed files" : ", named part files");
    }
    // Adds the switch of a file system without unnamed files where it applies.
    void apply(std::map<std::string, std::string>& env) const {
        if (!unnamed_files) env["TESSAROND_TEST_NO_UNNAMED_FILES"] = "1";
    }
};

inline constexpr StopCase kStopCases[] = {{true, SIGKILL},  {true, SIGTERM}, {true, SIGINT},
                                          {false, SIGTERM}, {false, SIGINT}, {false, SIGHUP}};

}  // namespace test_support
