#pragma once
// File mechanics shared by the saved files (private to storage): whole-file
// reads, atomic replacement, exclusive creation and the folder's lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file.h"
#include "util/result.h"

namespace storage::files {

// Whole Unix seconds now; 0 when the clock reads earlier than 1970.
std::uint64_t unix_now();

// Creates the data folder (0700) with every missing level above it.
util::Status ensure_data_folder();

// The whole content of a regular file of at most 16 MB, read without ever
// blocking (a FIFO or a device in its place is refused at once); nothing
// when the file does not exist. Any other failure is the system's text, or
// the reason the file was refused.
util::Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path);

// Replaces `path` with `content`: a 0600 temporary file in the same folder is
// written, flushed and renamed over it, then the folder is flushed.
util::Status write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Creates `path` with `content` (0600) only when nothing is there yet; the
// full content appears at once or not at all, except on file systems with
// neither a non-replacing rename nor hard links, where it is written in place. `*existed` tells a
// lost race or an existing file (which is left alone) from a failure.
util::Status create_file_exclusive(const std::filesystem::path& path, std::string_view content,
                                   bool* existed);

// An exclusive advisory lock on the data folder's ".lock" file, held for one
// read-modify-write of a saved file. Each holder opens the lock file itself,
// so threads of one program exclude each other as well as programs do.
class FolderLock {
public:
    static util::Result<FolderLock> acquire();

private:
    explicit FolderLock(platform::File file) : file_(std::move(file)) {}
    platform::File file_;  // closing it releases the lock
};

}  // namespace storage::files
