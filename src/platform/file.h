#pragma once
// The file layer: owned descriptors, whole-file reads, atomic replacement,
// exclusive creation, private folders and lock files, plus the facts about
// the process that come from the system (its user, its program file).
// Nothing above src/platform makes a POSIX file call of its own.
//
// A failure is the errno value the system left. Each caller words its own
// message from it, so the texts users have always seen stay as they were.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/stop_signals.h"

namespace platform {

// A failed system call.
struct OsError {
    int code = 0;

    // The system's text: "Permission denied".
    std::string text() const;
    // The text with its number: "Permission denied (os error 13)".
    std::string text_with_code() const;
    bool not_found() const;
    bool already_exists() const;
    // The file system cannot take the name itself: too long, or a byte
    // sequence it cannot store.
    bool name_refused() const;
};

template <typename T>
using OsResult = std::expected<T, OsError>;
using OsStatus = std::expected<void, OsError>;

// What the system knows of a file.
struct FileStatus {
    unsigned mode = 0;        // the permission bits, set-id and sticky bits included
    std::uint32_t owner = 0;  // the owner's user id
    std::uint64_t size = 0;
};

// An open file descriptor with exactly one owner; closed when the owner ends.
class File {
public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    static OsResult<File> open_for_reading(const std::filesystem::path& path);
    // A folder, opened to ask about it or to change its mode.
    static OsResult<File> open_folder(const std::filesystem::path& path);

    explicit operator bool() const { return fd_ >= 0; }

    // Reads until `buffer` is full or the file ends; the number of bytes read.
    OsResult<std::size_t> read_into(std::span<std::uint8_t> buffer) const;
    OsResult<std::string> read_to_end() const;
    OsStatus write_all(std::span<const std::uint8_t> bytes) const;
    // Flushes the content to the disk.
    OsStatus sync() const;
    // What the system knows of the open file, and a change of its mode.
    OsResult<FileStatus> status() const;
    OsStatus set_mode(unsigned mode) const;
    // Closes now, telling a failed close (a write the disk refused late).
    OsStatus close();

private:
    friend class FileAccess;
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

std::span<const std::uint8_t> as_bytes(std::string_view text);

// The whole content of a file.
OsResult<std::string> read_whole_file(const std::filesystem::path& path);

// Why read_regular_file refused a file that the system would have opened.
enum class NotReadable { not_a_regular_file, too_large };
using RegularReadError = std::variant<OsError, NotReadable>;

// A regular file opened for reading (links are followed). A FIFO, device,
// socket or folder is refused without blocking on it.
std::expected<File, RegularReadError> open_regular_file(const std::filesystem::path& path);

// An entry opened so that a symbolic link in its place is seen rather than
// silently gone through: the name is opened as itself, and only when it is
// a link is it opened again through the link, with `through_link` set. The
// folders above the name are followed as ever.
struct SeenFile {
    File file;
    bool through_link = false;
};

// A folder opened as SeenFile describes.
OsResult<SeenFile> open_folder_seeing_link(const std::filesystem::path& path);

// The regular file `name` of an open folder, opened as SeenFile describes
// and refused, as open_regular_file refuses it, when it is none.
std::expected<SeenFile, RegularReadError> open_regular_file_seeing_link(const File& folder,
                                                                        const std::string& name);

// The whole content of a regular file of at most `max_bytes` bytes, opened
// as open_regular_file opens it. A larger file (or one that grows past the
// limit while it is read) is refused without reading it whole.
std::expected<std::string, RegularReadError> read_regular_file(const std::filesystem::path& path,
                                                               std::size_t max_bytes);

// The file that a write through `path` reaches: what a symbolic link names
// (every link resolved; a dangling one fails), else the path itself.
OsResult<std::filesystem::path> write_target_of(const std::filesystem::path& path);

// Where the symbolic link `path` leads when it leads nowhere: the name, at
// the end of its chain of links, where nothing is (made absolute from the
// folder of the link that names it). Nothing when `path` is no link, or its
// chain ends at an entry or cannot be followed.
std::optional<std::filesystem::path> dangling_link_end(const std::filesystem::path& path);

// True when the path names something (a symbolic link counts by what it names).
bool entry_exists(const std::filesystem::path& path);

enum class EntryKind { missing, regular_file, folder, other };

// What the path names (a symbolic link counts by what it names): nothing, a
// regular file, a folder, or something else (a device, FIFO or socket).
OsResult<EntryKind> entry_kind(const std::filesystem::path& path);

// Writes all of `bytes` to a descriptor that another owner holds (a
// transfer that streams into a PendingCreate's file).
OsStatus write_to_descriptor(int fd, std::span<const std::uint8_t> bytes);

// Asks the system to start writing a range of a descriptor's file to disk
// now, without waiting for it. Only a hint: where the file system cannot,
// the closing sync does it all.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

// Flushes a descriptor's file to the disk on a thread of its own while the
// writer goes on, each time the writer asks, so that a long stream reaches
// its closing sync with little left for the disk to take in. The closing
// sync is still the caller's: this only shortens it. The descriptor stays
// the caller's and must stay open until this ends; the end waits for the
// flush in flight.
class BackgroundFlush {
public:
    explicit BackgroundFlush(int fd);
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;
    ~BackgroundFlush();

    // Starts a flush of what has been written so far, unless one still runs
    // (or no thread could be had: the closing sync then does it all).
    // A flush that failed fails this and every later call, and wait(): the
    // system tells a lost write to one flush only, so the closing sync may
    // no longer see it.
    OsStatus request();
    // Waits for the flush in flight.
    OsStatus wait();

private:
    void run();

    struct State;
    std::unique_ptr<State> state_;
};

// The disk's side of a file written front to back as one long stream: its
// writeback starts after each step of `writeback_step` bytes, so that the
// pages waiting for the disk stay few, and a BackgroundFlush runs after each
// stretch of `flush_step` bytes (what was handed over may still sit in the
// disk's own cache), so that the closing sync waits for the last stretch
// only. The closing sync stays the caller's; the descriptor stays the
// caller's and must stay open until this ends.
class StreamedToDisk {
public:
    static constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;
    static constexpr std::uint64_t kFlushStep = std::uint64_t{64} << 20;

    explicit StreamedToDisk(int fd, std::uint64_t writeback_step = kWritebackStep,
                            std::uint64_t flush_step = kFlushStep);

    // After a write that ended `end` bytes into the file. A write behind an
    // earlier end (a header patched in place) starts nothing. A flush that
    // failed fails this and every later call.
    OsStatus wrote_up_to(std::uint64_t end);
    // Flushes all that was written, beside the flush in flight rather than
    // after it, and waits for both: the failure of either, or of an earlier
    // flush. The closing sync then finds nothing left to write.
    OsStatus finish();

private:
    int fd_;
    std::uint64_t writeback_step_;
    std::uint64_t flush_step_;
    std::uint64_t handed_over_ = 0;  // the start of what is not yet asked for
    std::uint64_t flushed_ = 0;      // the end of what a flush was asked for
    std::unique_ptr<BackgroundFlush> flush_;
};

struct ReplaceOptions {
    // Permission bits of the new file. None keeps those of the file replaced,
    // without its set-user-id and set-group-id bits; a file that replaces
    // nothing then gets 0666 less the umask, as any editor's new file.
    std::optional<unsigned> mode;
    // When the target is a symbolic link, the file it names is replaced and
    // the link stays; otherwise the link itself is replaced.
    bool through_symlink = true;
    // Start of the temporary file's name; empty is "." + name + ".tmp-".
    std::string_view temp_prefix;
    // The new file takes the owner and group of the file replaced where the
    // process may give them; else that group alone where it may; else it
    // stays the process's own, as an editor's save does.
    bool keep_owner = false;
};

// Replaces `target` with `content` so that a reader sees the old file or the
// new one, never a part: the content is written in full into a file in the
// target's folder that has no name yet, flushed, given a temporary name and
// renamed over the target, then the folder is flushed. A process killed on
// the way leaves the old file and nothing else, but for the instant between
// the naming and the rename. Where the file system cannot make a file
// without a name, the temporary file is named from the start.
// On failure the old file is untouched and the temporary file is removed.
// A folder in the target's place fails with EISDIR.
OsStatus replace_file_atomically(const std::filesystem::path& target,
                                 std::span<const std::uint8_t> content,
                                 const ReplaceOptions& options = {});

// A replacement written piece by piece into the file replace_file_atomically
// writes, made when the replacement opens, that becomes the target only on
// commit() (flush, name, rename over, folder flush). Dropped without a
// commit, the file goes and the target stays as it was. For output too
// large to hold in memory.
class PendingReplace {
public:
    static OsResult<PendingReplace> open(const std::filesystem::path& target,
                                         const ReplaceOptions& options = {});
    PendingReplace(PendingReplace&& other) noexcept;
    PendingReplace& operator=(PendingReplace&&) = delete;
    PendingReplace(const PendingReplace&) = delete;
    PendingReplace& operator=(const PendingReplace&) = delete;
    ~PendingReplace();

    OsStatus write(std::span<const std::uint8_t> bytes);
    // For writers that take a descriptor (a streamed transfer).
    int descriptor() const;
    // The write position, and moving it (archive writers go back to fill in
    // sizes they learn at the end of an entry).
    OsResult<std::uint64_t> position() const;
    OsStatus seek(std::uint64_t offset);
    OsStatus commit();

private:
    friend struct PendingAccess;
    PendingReplace(std::filesystem::path target, std::string temp_stem, std::string temp,
                   RemovedOnStop temp_held, File file)
        : target_(std::move(target)),
          temp_stem_(std::move(temp_stem)),
          temp_(std::move(temp)),
          temp_held_(std::move(temp_held)),
          file_(std::move(file)) {}
    std::filesystem::path target_;
    std::string temp_stem_;  // the temporary name without its random end
    std::string temp_;       // empty while the file has no name
    RemovedOnStop temp_held_;
    File file_;
    bool done_ = false;
};

// Which step of a file creation failed.
enum class WriteStep {
    temporary,  // making the temporary file
    content,    // writing, flushing or closing it
    publish,    // giving it its name
};

struct WriteError {
    WriteStep step;
    OsError os;
};

struct CreateOptions {
    unsigned mode = 0600;
    // Start of the temporary file's name; empty is "." + name + ".tmp-".
    std::string_view temp_prefix;
};

// Creates `path` with `content` only when nothing is there; never replaces.
// An existing entry fails with EEXIST at the publish step and is left alone.
// The content is written to a temporary file and published under its name
// with a rename that refuses to replace, so the whole file appears at once.
// Where the file system has no such rename, a hard link publishes it; where
// it has no hard links either (vfat, some FUSE mounts), the file is created
// exclusively under its name and written in place (a concurrent reader may
// then see it short; a failed write removes it).
std::expected<void, WriteError> create_file_exclusive(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> content,
                                                      const CreateOptions& options = {});

// A new file written piece by piece that never takes the place of anything:
// a file (0600) in `folder` that has no name yet, made when it opens,
// written through its descriptor, then given a name with publish(), which
// refuses a name that is taken (EEXIST; the file stays for another name) and
// never follows a link planted there. A process killed on the way leaves
// nothing. Where the file system cannot make a file without a name, it is a
// temporary file named from the start, published by a no-replace rename,
// else by a hard link; where it has neither (vfat), the name is created
// exclusively and the content copied into it. Dropped unpublished, the file
// goes.
class PendingCreate {
public:
    static OsResult<PendingCreate> open(const std::filesystem::path& folder,
                                        std::string_view temp_prefix);
    PendingCreate(PendingCreate&& other) noexcept;
    PendingCreate& operator=(PendingCreate&&) = delete;
    PendingCreate(const PendingCreate&) = delete;
    PendingCreate& operator=(const PendingCreate&) = delete;
    ~PendingCreate();

    // For writers that take a descriptor (a streamed transfer).
    int descriptor() const;
    // Flushes the content to the disk (and closes a named file); once.
    OsStatus finish();
    // After finish(): gives the content the name `target` in the same folder.
    OsStatus publish(const std::filesystem::path& target);
    // Empty while the file has no name.
    const std::filesystem::path& temporary_path() const { return temp_; }

private:
    friend struct PendingAccess;
    PendingCreate(std::filesystem::path temp, RemovedOnStop temp_held, File file)
        : temp_(std::move(temp)), temp_held_(std::move(temp_held)), file_(std::move(file)) {}
    OsStatus publish_by_copy(const std::filesystem::path& target);
    std::filesystem::path temp_;
    RemovedOnStop temp_held_;
    File file_;
    bool published_ = false;
    bool rename_noreplace_ = true;
    bool hard_link_ = true;
};

// Makes one folder level with exactly `mode` whatever the umask. True when
// it made the folder, false when something was already there (EEXIST).
OsResult<bool> create_folder(const std::filesystem::path& folder, unsigned mode);

// Renames an entry; the target is replaced when it exists.
OsStatus rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries (a rename or a new name in it) to the disk.
// Best effort: a folder that cannot be opened is not flushed.
void sync_folder(const std::filesystem::path& folder);

// Opens the lock file (created 0600 when missing) and waits for an exclusive
// advisory lock on it. The lock belongs to this open file: it is released
// when the File ends, and two holders in one process exclude each other.
OsResult<File> lock_file(const std::filesystem::path& path);

// The effective user id of the process.
std::uint32_t current_user_id();

// The current (effective) user's entry of the password database; a field
// the entry lacks is empty. Nothing when there is no entry.
struct UserAccount {
    std::string name;
    std::string home;
};
std::optional<UserAccount> current_user();

// The running program's file, as the system names it; nothing when it
// cannot be told.
std::optional<std::filesystem::path> executable_path();

namespace file_detail {

// The ways of publishing an exclusive create's temporary file that may be
// tried; the ones left out behave as the file system refusing them, and
// with neither the file is created in place at once. Tests use this to
// reach the fallbacks on file systems that have every way.
struct PublishWays {
    bool rename_noreplace = true;
    bool hard_link = true;
};

std::expected<void, WriteError> create_file_exclusive_using(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> content,
                                                            const CreateOptions& options,
                                                            PublishWays ways);

// The pending files as a file system makes them that cannot make a file
// without a name (`unnamed` false), and that, for a new file, has only the
// `ways` of publishing it.
OsResult<PendingReplace> open_replace_using(const std::filesystem::path& target,
                                            const ReplaceOptions& options, bool unnamed);
OsResult<PendingCreate> open_create_using(const std::filesystem::path& folder,
                                          std::string_view temp_prefix, bool unnamed,
                                          PublishWays ways);

}  // namespace file_detail

}  // namespace platform
