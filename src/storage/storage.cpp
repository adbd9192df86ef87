// The data folder and the file mechanics every saved file goes through.

#include "storage/storage.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <variant>

#include "platform/file.h"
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
    // Under the lock, so that it never lands between the comparison and the
    // write of a session change. Logging out of a session that is not there
    // is no error, and neither is a lock that cannot be had.
    auto lock = files::FolderLock::acquire();
    std::error_code ignored;
    std::filesystem::remove(session_file_path(), ignored);
}

namespace files {
namespace {

std::unexpected<util::Error> fail_with(const platform::OsError& error) {
    return util::fail(error.text());
}

// Saved files are the user's alone, whatever mode an older file had, and a
// symbolic link in a saved file's place is replaced, not followed.
constexpr platform::ReplaceOptions kSavedFile{
    .mode = 0600, .through_symlink = false, .temp_prefix = {}};

// Far above any list of connections a person keeps; what lies in a saved
// file's place beyond it (a link to a device that never ends) is not read.
constexpr std::size_t kMaxSavedFileBytes = std::size_t{16} << 20;

}  // namespace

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
    // Whatever the umask, the folder is the user's alone.
    auto made = platform::create_folder(folder, 0700);
    if (!made) return fail_with(made.error());
    if (!*made && !std::filesystem::is_directory(folder, ec))
        return fail_with(platform::OsError{EEXIST});
    return {};
}

util::Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path) {
    auto content = platform::read_regular_file(path, kMaxSavedFileBytes);
    if (content) return std::optional<std::string>(std::move(*content));
    if (const auto* os = std::get_if<platform::OsError>(&content.error())) {
        if (os->not_found()) return std::optional<std::string>();
        return fail_with(*os);
    }
    if (std::get<platform::NotReadable>(content.error()) == platform::NotReadable::too_large) {
        return util::fail(
            fmt::format("supera el tamaño máximo de {} MB", kMaxSavedFileBytes / (1024 * 1024)));
    }
    return util::fail("no es un archivo normal");
}

util::Status write_file_atomic(const std::filesystem::path& path, std::string_view content) {
    auto replaced =
        platform::replace_file_atomically(path, platform::as_bytes(content), kSavedFile);
    if (!replaced) return fail_with(replaced.error());
    return {};
}

util::Status create_file_exclusive(const std::filesystem::path& path, std::string_view content,
                                   bool* existed) {
    auto created = platform::create_file_exclusive(path, platform::as_bytes(content));
    *existed = !created && created.error().step == platform::WriteStep::publish &&
               created.error().os.already_exists();
    if (!created) return fail_with(created.error().os);
    return {};
}

util::Result<FolderLock> FolderLock::acquire() {
    TRY_STATUS(ensure_data_folder());
    auto file = platform::lock_file(data_folder() / ".lock");
    if (!file) return fail_with(file.error());
    return FolderLock(std::move(*file));
}

}  // namespace files
}  // namespace storage
