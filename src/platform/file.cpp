#include "platform/file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

std::string temp_template(const std::filesystem::path& target, std::string_view prefix) {
    std::string name =
        prefix.empty() ? "." + target.filename().string() + ".tmp-" : std::string(prefix);
    return (folder_of(target) / (name + "XXXXXX")).string();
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

// A complete temporary file beside `target`; its name.
std::expected<std::string, WriteError> write_temporary(const std::filesystem::path& target,
                                                       std::string_view prefix, unsigned mode,
                                                       std::span<const std::uint8_t> content) {
    std::string temp = temp_template(target, prefix);
    File file = FileAccess::adopt(::mkostemp(temp.data(), O_CLOEXEC));
    if (!file) return write_failed(WriteStep::temporary, last_error());
    if (auto filled = fill_and_close(file, mode, content); !filled) {
        ::unlink(temp.c_str());
        return write_failed(WriteStep::content, filled.error());
    }
    return temp;
}

// The last way of an exclusive create: the name is taken first, then filled.
std::expected<void, WriteError> create_in_place(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> content,
                                                unsigned mode) {
    File file = FileAccess::adopt(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!file) return write_failed(WriteStep::publish, last_error());
    if (auto filled = fill_and_close(file, mode, content); !filled) {
        // The name is ours: no half-written file may stay under it.
        ::unlink(path.c_str());
        return write_failed(WriteStep::content, filled.error());
    }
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

std::expected<std::string, RegularReadError> read_regular_file(const std::filesystem::path& path,
                                                               std::size_t max_bytes) {
    // Opened without waiting for a writer, so a FIFO cannot hold the call;
    // what it is is asked of the open descriptor, not of the name.
    File file = FileAccess::adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) return std::unexpected(RegularReadError(last_error()));
    struct stat st;
    if (::fstat(FileAccess::fd(file), &st) != 0)
        return std::unexpected(RegularReadError(last_error()));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(RegularReadError(NotReadable::not_a_regular_file));
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        return std::unexpected(RegularReadError(NotReadable::too_large));
    }
    const int flags = ::fcntl(FileAccess::fd(file), F_GETFL);
    if (flags < 0 || ::fcntl(FileAccess::fd(file), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(RegularReadError(last_error()));
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    std::array<std::uint8_t, 65536> chunk;
    for (;;) {
        auto read = file.read_into(chunk);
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

OsResult<PendingReplace> PendingReplace::open(const std::filesystem::path& target,
                                              const ReplaceOptions& options) {
    // The temporary file is made beside the file that is replaced, so the
    // rename stays inside one file system.
    std::filesystem::path real_target = target;
    if (options.through_symlink) {
        auto resolved = write_target_of(target);
        if (!resolved) return std::unexpected(resolved.error());
        real_target = std::move(*resolved);
    }
    struct stat st;
    unsigned mode = options.mode.value_or(0644);
    int found = options.through_symlink ? ::stat(real_target.c_str(), &st)
                                        : ::lstat(real_target.c_str(), &st);
    if (found == 0) {
        if (S_ISDIR(st.st_mode)) return failed(EISDIR);
        if (!options.mode) mode = st.st_mode & 07777;
    }
    std::string temp = temp_template(real_target, options.temp_prefix);
    File file = FileAccess::adopt(::mkostemp(temp.data(), O_CLOEXEC));
    if (!file) return std::unexpected(last_error());
    if (found == 0 && options.keep_owner) {
        const int fd = FileAccess::fd(file);
        if (::fchown(fd, st.st_uid, st.st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // Another user's file in a group the process is not in: the new
            // file stays the process's own, with the mode of the old one.
        }
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(FileAccess::fd(file), static_cast<mode_t>(mode)) != 0) {
        const OsError error = last_error();
        ::unlink(temp.c_str());
        return std::unexpected(error);
    }
    return PendingReplace(std::move(real_target), std::move(temp), std::move(file), mode);
}

PendingReplace::PendingReplace(std::filesystem::path target, std::filesystem::path temp, File file,
                               unsigned mode)
    : target_(std::move(target)), temp_(std::move(temp)), file_(std::move(file)), mode_(mode) {}

PendingReplace::PendingReplace(PendingReplace&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      file_(std::move(other.file_)),
      mode_(other.mode_),
      done_(std::exchange(other.done_, true)) {}

PendingReplace::~PendingReplace() {
    if (!done_) ::unlink(temp_.c_str());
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
    if (auto closed = file_.close(); !closed) return closed;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return failed(errno);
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

struct PendingCreateAccess {
    static void set(PendingCreate& pending, file_detail::PublishWays ways) {
        pending.rename_noreplace_ = ways.rename_noreplace;
        pending.hard_link_ = ways.hard_link;
    }
};

namespace file_detail {

std::expected<void, WriteError> create_file_exclusive_using(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> content,
                                                            const CreateOptions& options,
                                                            PublishWays ways) {
    if (!ways.rename_noreplace && !ways.hard_link)
        return create_in_place(path, content, options.mode);
    auto temp = write_temporary(path, options.temp_prefix, options.mode, content);
    if (!temp) return std::unexpected(temp.error());
    // Neither way ever replaces: the complete file appears under its name,
    // or whatever was there stays.
    int error = EOPNOTSUPP;
    if (ways.rename_noreplace) {
        if (::renameat2(AT_FDCWD, temp->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
            sync_folder(folder_of(path));
            return {};
        }
        error = errno;
    }
    if (unsupported(error) && ways.hard_link) {
        if (::link(temp->c_str(), path.c_str()) == 0) {
            ::unlink(temp->c_str());
            sync_folder(folder_of(path));
            return {};
        }
        error = errno;
    }
    ::unlink(temp->c_str());
    if (!unsupported(error)) return write_failed(WriteStep::publish, OsError{error});
    return create_in_place(path, content, options.mode);
}

void restrict_publishing(PendingCreate& pending, PublishWays ways) {
    PendingCreateAccess::set(pending, ways);
}

}  // namespace file_detail

OsResult<PendingCreate> PendingCreate::open(const std::filesystem::path& folder,
                                            std::string_view temp_prefix) {
    std::string temp = (folder / (std::string(temp_prefix) + "XXXXXX")).string();
    File file = FileAccess::adopt(::mkostemp(temp.data(), O_CLOEXEC));
    if (!file) return std::unexpected(last_error());
    if (::fchmod(FileAccess::fd(file), 0600) != 0) {
        const OsError error = last_error();
        ::unlink(temp.c_str());
        return std::unexpected(error);
    }
    return PendingCreate(std::move(temp), std::move(file));
}

PendingCreate::PendingCreate(PendingCreate&& other) noexcept
    : temp_(std::move(other.temp_)),
      file_(std::move(other.file_)),
      published_(other.published_),
      rename_noreplace_(other.rename_noreplace_),
      hard_link_(other.hard_link_) {
    other.published_ = true;
}

PendingCreate::~PendingCreate() {
    if (!published_ && !temp_.empty()) ::unlink(temp_.c_str());
}

int PendingCreate::descriptor() const { return FileAccess::fd(file_); }

OsStatus PendingCreate::finish() {
    if (auto synced = file_.sync(); !synced) return synced;
    return file_.close();
}

OsStatus PendingCreate::publish(const std::filesystem::path& target) {
    int error = EOPNOTSUPP;
    if (rename_noreplace_) {
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            published_ = true;
            sync_folder(folder_of(target));
            return {};
        }
        error = errno;
    }
    if (unsupported(error) && hard_link_) {
        if (::link(temp_.c_str(), target.c_str()) == 0) {
            ::unlink(temp_.c_str());
            published_ = true;
            sync_folder(folder_of(target));
            return {};
        }
        error = errno;
    }
    if (!unsupported(error)) return failed(error);
    // Neither way exists here: the name is taken exclusively (a link there
    // counts as taken), then the content is copied into it.
    File out = FileAccess::adopt(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return std::unexpected(last_error());
    auto copied = [&]() -> OsStatus {
        auto in = File::open_for_reading(temp_);
        if (!in) return std::unexpected(in.error());
        std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
        for (;;) {
            auto n = in->read_into(buffer);
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
            if (auto w = out.write_all(std::span(buffer.data(), *n)); !w) return w;
            if (*n < buffer.size()) break;
        }
        if (auto synced = out.sync(); !synced) return synced;
        return out.close();
    }();
    if (!copied) {
        ::unlink(target.c_str());
        return copied;
    }
    ::unlink(temp_.c_str());
    published_ = true;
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
    File dir = FileAccess::adopt(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(FileAccess::fd(dir));
}

OsResult<File> lock_file(const std::filesystem::path& path) {
    File file = FileAccess::adopt(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!file) return std::unexpected(last_error());
    while (::flock(FileAccess::fd(file), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    return file;
}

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
