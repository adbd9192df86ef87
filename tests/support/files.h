#pragma once
// Small file helpers for tests that look at what the program left on disk.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

// The whole content of a file, empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Permission bits of a file or folder, -1 when it does not exist.
inline int mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// The names in a folder, without "." and "..", in the order the system lists them.
inline std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

// A file that a running process holds open.
struct OpenFile {
    std::string target;  // as the system names it: "FOLDER/#INODE (deleted)" has no name
    std::uint64_t size = 0;
};

// The files inside `folder` that process `pid` holds open now.
inline std::vector<OpenFile> open_files_in(pid_t pid, const std::string& folder) {
    std::vector<OpenFile> files;
    std::error_code ec;
    const std::filesystem::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(descriptors, ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec || !target.starts_with(folder + "/")) continue;
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) != 0) continue;
        files.push_back({target, static_cast<std::uint64_t>(st.st_size)});
    }
    return files;
}

}  // namespace test_support
