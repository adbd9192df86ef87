#pragma once
// A private data folder and key folder for each test, and small file helpers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/files.h"
#include "support/invoke_process.h"

namespace storage_test {

// Points the data folder ($XDG_CONFIG_HOME) and the key folder
// ($XDG_DATA_HOME) at fresh temporary folders for the test's duration.
class StorageEnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
    }

    std::string data_dir() const { return home_ / "config/TessarondSQL"; }
    std::string connections_path() const { return data_dir() + "/connections.json"; }
    std::string session_path() const { return data_dir() + "/session.json"; }
    std::string key_path() const { return home_ / "data/tessarond-sql/keyring/master.key"; }

    test_support::TempDir home_;
};

using test_support::mode_of;
using test_support::read_file;

inline void write_file(const std::string& path, const std::string& content) {
    std::string folder = path.substr(0, path.rfind('/'));
    std::string command = "mkdir -p '" + folder + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The inode tells whether a file was replaced (the atomic write renames a
// new file over the old one) without relying on time stamps.
inline ino_t inode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_ino;
}

}  // namespace storage_test
