#include "platform/file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/crypto.h"

namespace platform {

// Builds Files from descriptors for the functions of this file.
class FileAccess {
public:
    static File adopt(int fd) { return File(fd); }
    static int fd(const File& file) { return file.fd_; }
};

namespace {

OsError last_error() { return OsError{errno}; }

std::unexpected<OsError> failed(int code) { return std::unexpected(OsError{code}); }

// The errors of a file system that lacks a way of publishing a file, as
// opposed to one that refused this particular file.
bool unsupported(int code) {
    return code == EINVAL || code == ENOSYS || code == EPERM || code == EOPNOTSUPP;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// The start of a temporary file's name, before its random end.
std::string temp_stem(const std::filesystem::path& target, std::string_view prefix) {
    return prefix.empty() ? "." + target.filename().string() + ".tmp-" : std::string(prefix);
}

// Six letters and digits that no entry of a folder is likely to end with.
std::string random_end() {
    static constexpr std::string_view kSymbols =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<std::uint8_t, 6> bits{};
    if (!random_bytes(bits)) {
        // Without the random source, a name this process has not tried yet:
        // a taken name only means another try.
        static std::atomic<std::uint64_t> counter{0};
        std::uint64_t next = counter.fetch_add(1) ^ (static_cast<std::uint64_t>(::getpid()) << 20);
        for (std::uint8_t& bit : bits) {
            bit = static_cast<std::uint8_t>(next % kSymbols.size());
            next /= kSymbols.size();
        }
    }
    std::string end;
    for (const std::uint8_t bit : bits) end.push_back(kSymbols[bit % kSymbols.size()]);
    return end;
}

// Removes the entry `path`: 0, or the errno value of the failure.
int unlink_entry(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

// Makes an entry in `folder` under the first free name of `stem` and a
// random end, with `make` (0, or the errno value of its failure): the name,
// which a stop signal removes while `held` holds it.
template <typename Make>
OsResult<std::string> under_free_name(const std::filesystem::path& folder, std::string_view stem,
                                      RemovedOnStop& held, Make make) {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string path = (folder / (std::string(stem) + random_end())).string();
        const int code = RemovedOnStop::make(path, held, [&] { return make(path); });
        if (code == 0) return path;
        if (code != EEXIST) return failed(code);
    }
    return failed(EEXIST);
}

// A file being written that is not yet where it goes: without a name where
// the file system can make one (`path` empty), else under a temporary name.
struct Scratch {
    File file;
    std::string path;
    RemovedOnStop held;
};

// A file without a name gets one through its /proc entry, which needs no
// privilege; without /proc it could never get a name.
bool unnamed_files_can_be_named() { return ::access("/proc/self/fd", X_OK) == 0; }

// The errors of a file system, or of a kernel, that cannot make a file
// without a name (an old kernel reads the flag as opening the folder).
bool unnamed_refused(int code) { return code == EOPNOTSUPP || code == EISDIR || code == EINVAL; }

// A file without a name, or -1 with errno set.
int open_unnamed(const std::filesystem::path& folder, unsigned mode) {
#ifdef TESSAROND_TEST_BUILD
    // Tests reach the named files of a file system without unnamed ones
    // (FUSE, vfat) in whole programs as well as in-process.
    if (std::getenv("TESSAROND_TEST_NO_UNNAMED_FILES") != nullptr) {
        errno = EOPNOTSUPP;
        return -1;
    }
#endif
    return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
}

// A scratch file in `folder` made with `mode` less the umask; named `stem`
// and a random end when it cannot be unnamed or `unnamed` is false.
OsResult<Scratch> make_scratch(const std::filesystem::path& folder, std::string_view stem,
                               unsigned mode, bool unnamed) {
    if (unnamed && unnamed_files_can_be_named()) {
        File file = FileAccess::adopt(open_unnamed(folder, mode));
        if (file) return Scratch{std::move(file), {}, {}};
        if (!unnamed_refused(errno)) return failed(errno);
    }
    File file;
    RemovedOnStop held;
    auto named = under_free_name(folder, stem, held, [&](const std::string& path) {
        file = FileAccess::adopt(::open(path.c_str(),
                                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        static_cast<mode_t>(mode)));
        return file ? 0 : errno;
    });
    if (!named) return std::unexpected(named.error());
    return Scratch{std::move(file), std::move(*named), std::move(held)};
}

// Gives a file without a name the name `path` (0, or the errno value). A
// link never replaces an entry, nor follows a link planted under the name.
int link_unnamed(const File& file, const std::filesystem::path& path) {
    const std::string entry = fmt::format("/proc/self/fd/{}", FileAccess::fd(file));
    return ::linkat(AT_FDCWD, entry.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
}

std::unexpected<WriteError> write_failed(WriteStep step, OsError os) {
    return std::unexpected(WriteError{step, os});
}

// Sets the exact mode, writes everything, flushes and closes.
OsStatus fill_and_close(File& file, unsigned mode, std::span<const std::uint8_t> content) {
    if (::fchmod(FileAccess::fd(file), static_cast<mode_t>(mode)) != 0) return failed(errno);
    if (auto written = file.write_all(content); !written) return written;
    if (auto synced = file.sync(); !synced) return synced;
    return file.close();
}

// A complete temporary file beside `target`, which a stop signal removes
// while `held` holds it; its name.
std::expected<std::string, WriteError> write_temporary(const std::filesystem::path& target,
                                                       std::string_view prefix, unsigned mode,
                                                       std::span<const std::uint8_t> content,
                                                       RemovedOnStop& held) {
    File file;
    auto temp = under_free_name(
        folder_of(target), temp_stem(target, prefix), held, [&](const std::string& path) {
            file = FileAccess::adopt(
                ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            return file ? 0 : errno;
        });
    if (!temp) return write_failed(WriteStep::temporary, temp.error());
    if (auto filled = fill_and_close(file, mode, content); !filled) {
        held.let_go([&] { return unlink_entry(*temp); });
        return write_failed(WriteStep::content, filled.error());
    }
    return std::move(*temp);
}

// The last way of an exclusive create: the name is taken first, then filled.
std::expected<void, WriteError> create_in_place(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> content,
                                                unsigned mode) {
    // The name is ours: no half-written file may stay under it, not even
    // when a stop signal comes while it is written.
    File file;
    RemovedOnStop held;
    const int made = RemovedOnStop::make(path, held, [&] {
        file = FileAccess::adopt(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                        static_cast<mode_t>(mode)));
        return file ? 0 : errno;
    });
    if (made != 0) return write_failed(WriteStep::publish, OsError{made});
    if (auto filled = fill_and_close(file, mode, content); !filled) {
        // Let go with the entry, so that a stop signal never removes the
        // name once another process may have taken it.
        held.let_go([&] { return unlink_entry(path.string()); });
        return write_failed(WriteStep::content, filled.error());
    }
    held.forget();
    sync_folder(folder_of(path));
    return {};
}

}  // namespace

std::string OsError::text() const { return std::system_category().message(code); }

std::string OsError::text_with_code() const {
    return fmt::format("{} (os error {})", text(), code);
}

bool OsError::not_found() const { return code == ENOENT; }
bool OsError::already_exists() const { return code == EEXIST; }
bool OsError::name_refused() const { return code == ENAMETOOLONG || code == EILSEQ; }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

OsResult<File> File::open_for_reading(const std::filesystem::path& path) {
    File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::unexpected(last_error());
    return file;
}

OsResult<File> File::open_folder(const std::filesystem::path& path) {
    File folder(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(last_error());
    return folder;
}

OsResult<std::size_t> File::read_into(std::span<std::uint8_t> buffer) const {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        ssize_t n = ::read(fd_, buffer.data() + filled, buffer.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_error());
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

OsResult<std::string> File::read_to_end() const {
    constexpr std::size_t kChunk = 65536;
    std::string content;
    for (;;) {
        std::size_t used = content.size();
        content.resize(used + kChunk);
        ssize_t n = ::read(fd_, content.data() + used, kChunk);
        if (n < 0 && errno == EINTR) {
            content.resize(used);
            continue;
        }
        if (n < 0) return std::unexpected(last_error());
        content.resize(used + static_cast<std::size_t>(n));
        if (n == 0) return content;
    }
}

OsStatus File::write_all(std::span<const std::uint8_t> bytes) const {
    return write_to_descriptor(fd_, bytes);
}

OsStatus File::sync() const {
    if (::fsync(fd_) != 0) return std::unexpected(last_error());
    return {};
}

OsResult<FileStatus> File::status() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
    return FileStatus{static_cast<unsigned>(st.st_mode & 07777),
                      static_cast<std::uint32_t>(st.st_uid),
                      static_cast<std::uint64_t>(st.st_size)};
}

OsStatus File::set_mode(unsigned mode) const {
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return std::unexpected(last_error());
    return {};
}

OsStatus File::close() {
    // The descriptor is gone whatever close says: never close it twice.
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(last_error());
    return {};
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

OsResult<std::string> read_whole_file(const std::filesystem::path& path) {
    auto file = File::open_for_reading(path);
    if (!file) return std::unexpected(file.error());
    return file->read_to_end();
}

namespace {

// Keeps an open descriptor only when it is a regular file, and then makes
// its reads wait again.
std::expected<File, RegularReadError> only_regular(File file) {
    if (!file) return std::unexpected(RegularReadError(last_error()));
    struct stat st;
    if (::fstat(FileAccess::fd(file), &st) != 0)
        return std::unexpected(RegularReadError(last_error()));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(RegularReadError(NotReadable::not_a_regular_file));
    const int flags = ::fcntl(FileAccess::fd(file), F_GETFL);
    if (flags < 0 || ::fcntl(FileAccess::fd(file), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(RegularReadError(last_error()));
    }
    return file;
}

// Opens `name` in `at` with `flags`, first refusing a link there; a link is
// then opened through, and reported so. A descriptor, or -1 with errno set.
int open_seeing_link(int at, const char* name, int flags, bool& through_link) {
    through_link = false;
    const int fd = ::openat(at, name, flags | O_NOFOLLOW);
    // A link refused is ELOOP, or ENOTDIR where a folder was asked for.
    if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR)) return fd;
    const int refused = errno;
    struct stat st;
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        errno = refused;
        return -1;
    }
    through_link = true;
    return ::openat(at, name, flags);
}

}  // namespace

std::expected<File, RegularReadError> open_regular_file(const std::filesystem::path& path) {
    // Opened without waiting for a writer, so a FIFO cannot hold the call;
    // what it is is asked of the open descriptor, not of the name.
    return only_regular(FileAccess::adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)));
}

OsResult<SeenFile> open_folder_seeing_link(const std::filesystem::path& path) {
    SeenFile seen;
    seen.file =
        FileAccess::adopt(open_seeing_link(AT_FDCWD, path.empty() ? "." : path.c_str(),
                                           O_RDONLY | O_DIRECTORY | O_CLOEXEC, seen.through_link));
    if (!seen.file) return std::unexpected(last_error());
    return seen;
}

std::expected<SeenFile, RegularReadError> open_regular_file_seeing_link(const File& folder,
                                                                        const std::string& name) {
    SeenFile seen;
    auto file = only_regular(
        FileAccess::adopt(open_seeing_link(FileAccess::fd(folder), name.c_str(),
                                           O_RDONLY | O_CLOEXEC | O_NONBLOCK, seen.through_link)));
    if (!file) return std::unexpected(file.error());
    seen.file = std::move(*file);
    return seen;
}

std::expected<std::string, RegularReadError> read_regular_file(const std::filesystem::path& path,
                                                               std::size_t max_bytes) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    auto status = file->status();
    if (!status) return std::unexpected(RegularReadError(status.error()));
    if (status->size > max_bytes) {
        return std::unexpected(RegularReadError(NotReadable::too_large));
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(status->size));
    std::array<std::uint8_t, 65536> chunk;
    for (;;) {
        auto read = file->read_into(chunk);
        if (!read) return std::unexpected(RegularReadError(read.error()));
        // A file that grows while it is read is held to the same limit.
        if (content.size() + *read > max_bytes) {
            return std::unexpected(RegularReadError(NotReadable::too_large));
        }
        content.append(reinterpret_cast<const char*>(chunk.data()), *read);
        if (*read < chunk.size()) break;
    }
    return content;
}

OsResult<std::filesystem::path> write_target_of(const std::filesystem::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return failed(errno);
    std::filesystem::path target = resolved;
    std::free(resolved);
    return target;
}

std::optional<std::filesystem::path> dangling_link_end(const std::filesystem::path& path) {
    // As many links as the system itself follows in one name.
    constexpr int kMostLinks = 40;
    std::filesystem::path at = path;
    for (int links = 0; links <= kMostLinks; ++links) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0) {
            if (links > 0 && (errno == ENOENT || errno == ENOTDIR)) return at;
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) return std::nullopt;
        std::error_code error;
        std::filesystem::path named = std::filesystem::read_symlink(at, error);
        if (error) return std::nullopt;
        at = (named.is_absolute() ? named : folder_of(at) / named).lexically_normal();
    }
    return std::nullopt;
}

bool entry_exists(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

OsResult<EntryKind> entry_kind(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // Under a file nothing can be named either.
        if (errno == ENOENT || errno == ENOTDIR) return EntryKind::missing;
        return std::unexpected(last_error());
    }
    if (S_ISREG(st.st_mode)) return EntryKind::regular_file;
    if (S_ISDIR(st.st_mode)) return EntryKind::folder;
    return EntryKind::other;
}

OsStatus write_to_descriptor(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_error());
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
    (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                            SYNC_FILE_RANGE_WRITE);
}

struct BackgroundFlush::State {
    int fd = -1;
    std::mutex mutex;
    std::condition_variable changed;
    bool wanted = false;   // asked for, not begun
    bool running = false;  // begun, not ended
    bool ending = false;
    bool no_thread = false;
    int error = 0;  // of the first flush that failed
    std::thread thread;
};

BackgroundFlush::BackgroundFlush(int fd) : state_(std::make_unique<State>()) { state_->fd = fd; }

BackgroundFlush::~BackgroundFlush() {
    {
        std::lock_guard lock(state_->mutex);
        state_->ending = true;
    }
    state_->changed.notify_all();
    if (state_->thread.joinable()) state_->thread.join();
}

OsStatus BackgroundFlush::request() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.error != 0) return failed(s.error);
        if (s.wanted || s.running || s.no_thread) return {};
        s.wanted = true;
        if (!s.thread.joinable()) {
            try {
                s.thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                s.no_thread = true;
                s.wanted = false;
                return {};
            }
        }
    }
    s.changed.notify_all();
    return {};
}

OsStatus BackgroundFlush::wait() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return !s.wanted && !s.running; });
    if (s.error != 0) return failed(s.error);
    return {};
}

void BackgroundFlush::run() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&] { return s.wanted || s.ending; });
        if (s.ending) return;
        s.wanted = false;
        s.running = true;
        lock.unlock();
        const int code = ::fdatasync(s.fd) == 0 ? 0 : errno;
        lock.lock();
        s.running = false;
        // A descriptor that cannot be flushed at all (a pipe, a read-only
        // file system) is no failure of the data: there is nothing to lose.
        if (code != 0 && code != EINTR && code != EINVAL && code != EROFS && s.error == 0) {
            s.error = code;
        }
        s.changed.notify_all();
    }
}

StreamedToDisk::StreamedToDisk(int fd, std::uint64_t writeback_step, std::uint64_t flush_step)
    : fd_(fd), writeback_step_(writeback_step), flush_step_(flush_step) {}

OsStatus StreamedToDisk::wrote_up_to(std::uint64_t end) {
    if (end >= handed_over_ && end - handed_over_ >= writeback_step_) {
        start_writeback(fd_, handed_over_, end - handed_over_);
        handed_over_ = end;
    }
    if (end >= flushed_ && end - flushed_ >= flush_step_) {
        if (!flush_) flush_ = std::make_unique<BackgroundFlush>(fd_);
        flushed_ = end;
        return flush_->request();
    }
    return {};
}

OsStatus StreamedToDisk::finish() {
    const int code = ::fdatasync(fd_) == 0 ? 0 : errno;
    if (flush_) {
        if (auto waited = flush_->wait(); !waited) return waited;
    }
    // As for the flushes in the background: where nothing can be flushed,
    // nothing is lost.
    if (code != 0 && code != EINVAL && code != EROFS) return failed(code);
    return {};
}

// Opens the pending files for the public functions and the test seam.
struct PendingAccess {
    static OsResult<PendingReplace> open_replace(const std::filesystem::path& target,
                                                 const ReplaceOptions& options, bool unnamed) {
        // The file is made beside the file that is replaced, so the rename
        // stays inside one file system.
        std::filesystem::path real_target = target;
        if (options.through_symlink) {
            auto resolved = write_target_of(target);
            if (!resolved) return std::unexpected(resolved.error());
            real_target = std::move(*resolved);
        }
        struct stat st;
        const int found = options.through_symlink ? ::stat(real_target.c_str(), &st)
                                                  : ::lstat(real_target.c_str(), &st);
        if (found == 0 && S_ISDIR(st.st_mode)) return failed(EISDIR);
        // A file that replaces nothing and is given no mode is made as any
        // new file is, the umask taking its bits away. Every other one is
        // made private and given its mode once its owner is set.
        const bool new_file = found != 0 && !options.mode;
        std::string stem = temp_stem(real_target, options.temp_prefix);
        auto scratch = make_scratch(folder_of(real_target), stem, new_file ? 0666 : 0600, unnamed);
        if (!scratch) return std::unexpected(scratch.error());
        // From here on a failure drops the replacement, and with it the file.
        PendingReplace pending(std::move(real_target), std::move(stem), std::move(scratch->path),
                               std::move(scratch->held), std::move(scratch->file));
        if (new_file) return pending;
        if (found == 0 && options.keep_owner) {
            const int fd = FileAccess::fd(pending.file_);
            if (::fchown(fd, st.st_uid, st.st_gid) != 0 &&
                ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
                // Another user's file in a group the process is not in: the
                // new file stays the process's own, with the mode of the old one.
            }
        }
        // The set-id bits of the file replaced stay behind: what replaces
        // it is no program of its owner's, whoever owns it now.
        const unsigned mode = options.mode.value_or(st.st_mode & 01777);
        if (auto set = pending.file_.set_mode(mode); !set) return std::unexpected(set.error());
        return pending;
    }

    static OsResult<PendingCreate> open_create(const std::filesystem::path& folder,
                                               std::string_view temp_prefix, bool unnamed,
                                               file_detail::PublishWays ways) {
        auto scratch = make_scratch(folder, temp_prefix, 0600, unnamed);
        if (!scratch) return std::unexpected(scratch.error());
        PendingCreate pending(std::move(scratch->path), std::move(scratch->held),
                              std::move(scratch->file));
        pending.rename_noreplace_ = ways.rename_noreplace;
        pending.hard_link_ = ways.hard_link;
        // Exactly 0600, whatever the umask took away.
        if (auto set = pending.file_.set_mode(0600); !set) return std::unexpected(set.error());
        return pending;
    }
};

OsResult<PendingReplace> PendingReplace::open(const std::filesystem::path& target,
                                              const ReplaceOptions& options) {
    return PendingAccess::open_replace(target, options, true);
}

PendingReplace::PendingReplace(PendingReplace&& other) noexcept
    : target_(std::move(other.target_)),
      temp_stem_(std::move(other.temp_stem_)),
      temp_(std::move(other.temp_)),
      temp_held_(std::move(other.temp_held_)),
      file_(std::move(other.file_)),
      done_(std::exchange(other.done_, true)) {}

PendingReplace::~PendingReplace() {
    if (!done_ && !temp_.empty()) temp_held_.let_go([&] { return unlink_entry(temp_); });
}

OsStatus PendingReplace::write(std::span<const std::uint8_t> bytes) {
    return file_.write_all(bytes);
}

int PendingReplace::descriptor() const { return FileAccess::fd(file_); }

OsResult<std::uint64_t> PendingReplace::position() const {
    const off_t at = ::lseek(FileAccess::fd(file_), 0, SEEK_CUR);
    if (at < 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(at);
}

OsStatus PendingReplace::seek(std::uint64_t offset) {
    if (::lseek(FileAccess::fd(file_), static_cast<off_t>(offset), SEEK_SET) < 0)
        return failed(errno);
    return {};
}

OsStatus PendingReplace::commit() {
    if (auto synced = file_.sync(); !synced) return synced;
    if (temp_.empty()) {
        // Named only now: a process killed before the rename below leaves
        // a temporary file behind only for this instant.
        auto named =
            under_free_name(folder_of(target_), temp_stem_, temp_held_,
                            [&](const std::string& path) { return link_unnamed(file_, path); });
        if (!named) return std::unexpected(named.error());
        temp_ = std::move(*named);
    }
    if (auto closed = file_.close(); !closed) return closed;
    const int renamed = temp_held_.let_go(
        [&] { return ::rename(temp_.c_str(), target_.c_str()) == 0 ? 0 : errno; });
    if (renamed != 0) return failed(renamed);
    done_ = true;
    sync_folder(folder_of(target_));
    return {};
}

OsStatus replace_file_atomically(const std::filesystem::path& target,
                                 std::span<const std::uint8_t> content,
                                 const ReplaceOptions& options) {
    auto pending = PendingReplace::open(target, options);
    if (!pending) return std::unexpected(pending.error());
    if (auto written = pending->write(content); !written) return written;
    return pending->commit();
}

std::expected<void, WriteError> create_file_exclusive(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> content,
                                                      const CreateOptions& options) {
    return file_detail::create_file_exclusive_using(path, content, options, {});
}

namespace file_detail {

std::expected<void, WriteError> create_file_exclusive_using(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> content,
                                                            const CreateOptions& options,
                                                            PublishWays ways) {
    if (!ways.rename_noreplace && !ways.hard_link)
        return create_in_place(path, content, options.mode);
    RemovedOnStop held;
    auto temp = write_temporary(path, options.temp_prefix, options.mode, content, held);
    if (!temp) return std::unexpected(temp.error());
    // Neither way ever replaces: the complete file appears under its name,
    // or whatever was there stays.
    int error = EOPNOTSUPP;
    if (ways.rename_noreplace) {
        error = held.let_go([&] {
            return ::renameat2(AT_FDCWD, temp->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) ==
                           0
                       ? 0
                       : errno;
        });
        if (error == 0) {
            sync_folder(folder_of(path));
            return {};
        }
    }
    if (unsupported(error) && ways.hard_link) {
        if (::link(temp->c_str(), path.c_str()) == 0) {
            held.let_go([&] { return unlink_entry(*temp); });
            sync_folder(folder_of(path));
            return {};
        }
        error = errno;
    }
    held.let_go([&] { return unlink_entry(*temp); });
    if (!unsupported(error)) return write_failed(WriteStep::publish, OsError{error});
    return create_in_place(path, content, options.mode);
}

OsResult<PendingReplace> open_replace_using(const std::filesystem::path& target,
                                            const ReplaceOptions& options, bool unnamed) {
    return PendingAccess::open_replace(target, options, unnamed);
}

OsResult<PendingCreate> open_create_using(const std::filesystem::path& folder,
                                          std::string_view temp_prefix, bool unnamed,
                                          PublishWays ways) {
    return PendingAccess::open_create(folder, temp_prefix, unnamed, ways);
}

}  // namespace file_detail

OsResult<PendingCreate> PendingCreate::open(const std::filesystem::path& folder,
                                            std::string_view temp_prefix) {
    return PendingAccess::open_create(folder, temp_prefix, true, {});
}

PendingCreate::PendingCreate(PendingCreate&& other) noexcept
    : temp_(std::move(other.temp_)),
      temp_held_(std::move(other.temp_held_)),
      file_(std::move(other.file_)),
      published_(other.published_),
      rename_noreplace_(other.rename_noreplace_),
      hard_link_(other.hard_link_) {
    other.published_ = true;
}

PendingCreate::~PendingCreate() {
    if (!published_ && !temp_.empty())
        temp_held_.let_go([&] { return unlink_entry(temp_.string()); });
}

int PendingCreate::descriptor() const { return FileAccess::fd(file_); }

OsStatus PendingCreate::finish() {
    if (auto synced = file_.sync(); !synced) return synced;
    // A file without a name stays open: its descriptor is what names it.
    if (temp_.empty()) return {};
    return file_.close();
}

OsStatus PendingCreate::publish(const std::filesystem::path& target) {
    int error = EOPNOTSUPP;
    if (temp_.empty()) {
        error = link_unnamed(file_, target);
    } else {
        if (rename_noreplace_) {
            error = temp_held_.let_go([&] {
                return ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target.c_str(),
                                   RENAME_NOREPLACE) == 0
                           ? 0
                           : errno;
            });
        }
        if (unsupported(error) && hard_link_) {
            error = ::link(temp_.c_str(), target.c_str()) == 0 ? 0 : errno;
            if (error == 0) temp_held_.let_go([&] { return unlink_entry(temp_.string()); });
        }
    }
    if (error == 0) {
        published_ = true;
        temp_held_.forget();
        sync_folder(folder_of(target));
        return {};
    }
    if (!unsupported(error)) return failed(error);
    return publish_by_copy(target);
}

OsStatus PendingCreate::publish_by_copy(const std::filesystem::path& target) {
    // No way of naming the file exists here: the name is taken exclusively
    // (a link there counts as taken), then the content is copied into it.
    // Until the copy is whole, a stop signal removes it too.
    File out;
    RemovedOnStop out_held;
    const int made = RemovedOnStop::make(target.string(), out_held, [&] {
        out = FileAccess::adopt(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        return out ? 0 : errno;
    });
    if (made != 0) return failed(made);
    auto copied = [&]() -> OsStatus {
        File named;
        if (!temp_.empty()) {
            auto in = File::open_for_reading(temp_);
            if (!in) return std::unexpected(in.error());
            named = std::move(*in);
        }
        const int from = FileAccess::fd(temp_.empty() ? file_ : named);
        std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(last_error());
            if (n == 0) break;
            const auto size = static_cast<std::size_t>(n);
            if (auto w = out.write_all(std::span(buffer.data(), size)); !w) return w;
            at += n;
        }
        if (auto synced = out.sync(); !synced) return synced;
        return out.close();
    }();
    if (!copied) {
        // Let go with the entry, so that a stop signal never removes the
        // name once another process may have taken it.
        out_held.let_go([&] { return unlink_entry(target.string()); });
        return copied;
    }
    out_held.forget();
    if (!temp_.empty()) temp_held_.let_go([&] { return unlink_entry(temp_.string()); });
    published_ = true;
    temp_held_.forget();
    sync_folder(folder_of(target));
    return {};
}

OsResult<bool> create_folder(const std::filesystem::path& folder, unsigned mode) {
    if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0) {
        // The umask may have taken bits away, never added; chmod makes it exact.
        if (::chmod(folder.c_str(), static_cast<mode_t>(mode)) != 0)
            return std::unexpected(last_error());
        return true;
    }
    if (errno == EEXIST) return false;
    return std::unexpected(last_error());
}

OsStatus rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    if (auto dir = File::open_folder(folder)) (void)dir->sync();
}

OsResult<File> lock_file(const std::filesystem::path& path) {
    File file = FileAccess::adopt(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!file) return std::unexpected(last_error());
    while (::flock(FileAccess::fd(file), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    return file;
}

std::uint32_t current_user_id() { return static_cast<std::uint32_t>(::geteuid()); }

std::optional<UserAccount> current_user() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    UserAccount account;
    if (found->pw_name != nullptr) account.name = found->pw_name;
    if (found->pw_dir != nullptr) account.home = found->pw_dir;
    return account;
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || exe.empty()) return std::nullopt;
    return exe;
}

}  // namespace platform
