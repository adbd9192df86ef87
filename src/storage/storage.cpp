// The data folder and the file mechanics every saved file goes through.

#include "storage/storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/protect.h"
#include "storage/files.h"

namespace storage {

std::filesystem::path data_folder() {
    std::filesystem::path base =
        platform::xdg_base_folder("XDG_CONFIG_HOME", ".config").value_or(".");
    return base / "TessarondSQL";
}

std::filesystem::path connections_file_path() { return data_folder() / "connections.json"; }
std::filesystem::path session_file_path() { return data_folder() / "session.json"; }
std::filesystem::path device_identity_file_path() { return data_folder() / "device_identity.json"; }

void delete_session_file() {
    // Logging out of a session that is not there is no error.
    std::error_code ignored;
    std::filesystem::remove(session_file_path(), ignored);
}

namespace files {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

util::Status write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return util::fail(os_text(errno));
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// Writes a complete 0600 temporary file beside `path` and returns its name.
util::Result<std::string> write_temporary(const std::filesystem::path& path,
                                          std::string_view content) {
    std::string temp =
        (path.parent_path() / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    Fd fd(::mkstemp(temp.data()));
    if (!fd) return util::fail(os_text(errno));
    auto written = [&]() -> util::Status {
        if (::fchmod(fd.get(), 0600) != 0) return util::fail(os_text(errno));
        TRY_STATUS(write_all(fd.get(), content));
        if (::fsync(fd.get()) != 0) return util::fail(os_text(errno));
        if (::close(fd.release()) != 0) return util::fail(os_text(errno));
        return {};
    }();
    if (!written) {
        ::unlink(temp.c_str());
        return std::unexpected(std::move(written).error());
    }
    return temp;
}

}  // namespace

std::string os_text(int error) { return std::system_category().message(error); }

std::uint64_t unix_now() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

util::Status ensure_data_folder() {
    const std::filesystem::path folder = data_folder();
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return {};
    if (!folder.parent_path().empty()) {
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (ec) return util::fail(ec.message());
    }
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // Whatever the umask, the folder is the user's alone.
        if (::chmod(folder.c_str(), 0700) != 0) return util::fail(os_text(errno));
        return {};
    }
    int error = errno;
    if (error == EEXIST && std::filesystem::is_directory(folder, ec)) return {};
    return util::fail(os_text(error));
}

util::Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::optional<std::string>();
        return util::fail(os_text(errno));
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return util::fail(os_text(errno));
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(content));
}

util::Status write_file_atomic(const std::filesystem::path& path, std::string_view content) {
    TRY_ASSIGN(std::string temp, write_temporary(path, content));
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return util::fail(os_text(error));
    }
    sync_folder(path.parent_path());
    return {};
}

util::Status create_file_exclusive(const std::filesystem::path& path, std::string_view content,
                                   bool* existed) {
    *existed = false;
    TRY_ASSIGN(std::string temp, write_temporary(path, content));
    // link() never replaces: the complete file appears under its name, or
    // whatever was there stays.
    int linked = ::link(temp.c_str(), path.c_str());
    int error = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
        *existed = error == EEXIST;
        return util::fail(os_text(error));
    }
    sync_folder(path.parent_path());
    return {};
}

util::Result<FolderLock> FolderLock::acquire() {
    TRY_STATUS(ensure_data_folder());
    const std::filesystem::path path = data_folder() / ".lock";
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return util::fail(os_text(errno));
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return util::fail(os_text(errno));
    }
    return FolderLock(fd.release());
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace files
}  // namespace storage
