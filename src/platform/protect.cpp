#include "platform/protect.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "platform/crypto.h"
#include "platform/file.h"
#include "platform/keyring.h"
#include "platform/os_reason.h"

namespace platform {
namespace {

constexpr std::uint8_t kBlobFormat = 0x01;
constexpr std::size_t kKeySize = kAesGcmKeySize;
constexpr std::size_t kNonceSize = kAesGcmNonceSize;
constexpr std::size_t kTagSize = kAesGcmTagSize;

util::Error os_error(std::string_view what, const OsError& error) {
    return util::Error(fmt::format("{}: {}", what, os_reason(error.code)));
}

// The master key, wiped when it goes out of scope.
struct MasterKey {
    std::array<std::uint8_t, kKeySize> bytes{};
    MasterKey() = default;
    MasterKey(const MasterKey&) = delete;
    MasterKey& operator=(const MasterKey&) = delete;
    ~MasterKey() { wipe(bytes); }
};

// One line on standard error, the first time only: a diagnostic that every
// use of the key would otherwise repeat.
void tell_once(std::atomic<bool>& told, const std::string& line) {
    if (told.exchange(true)) return;
    std::fprintf(stderr, "[tessarond-sql] %s\n", line.c_str());
    std::fflush(stderr);
}

// The key file is the user's alone. One that another user owns is refused:
// its owner chose, or can read, the key.
util::Status refuse_another_users(const std::filesystem::path& path, const FileStatus& status,
                                  const std::string& what) {
    if (status.owner == current_user_id()) return {};
    static std::atomic<bool> told{false};
    tell_once(told, fmt::format("la clave {} es de otro usuario (uid {}); no se usa", path.string(),
                                status.owner));
    return util::fail(fmt::format("{}: es de otro usuario (uid {})", what, status.owner));
}

// A key of the user's own that others can read, or whose folder others can
// write (and so swap the file), is made private again, and the user is
// told. Only the key itself is judged: reached through a link (the file's
// or the folder's), what the link names may be any file or folder of the
// user's, whose mode is none of this program's business, so it is only read.
void keep_private(const std::filesystem::path& path, const File& file, const FileStatus& status,
                  const SeenFile& folder, bool file_through_link) {
    if (file_through_link || folder.through_link) {
        static std::atomic<bool> told{false};
        tell_once(told,
                  fmt::format("la clave {} es un enlace; se lee, pero sus permisos no se tocan",
                              path.string()));
        return;
    }
    std::optional<FileStatus> folder_status;
    if (auto found = folder.file.status(); found && found->owner == current_user_id())
        folder_status = *found;
    const bool file_open = (status.mode & 077) != 0;
    const bool folder_open = folder_status && (folder_status->mode & 022) != 0;
    if (!file_open && !folder_open) return;
    const bool fixed = file.set_mode(0600).has_value() &&
                       (!folder_status || folder.file.set_mode(0700).has_value());
    static std::atomic<bool> told{false};
    tell_once(told,
              fmt::format("la clave {} estaba al alcance de otros usuarios (archivo {:04o}, "
                          "carpeta {:04o}); {}",
                          path.string(), status.mode, folder_status ? folder_status->mode : 0u,
                          fixed ? "ahora es 0600 y su carpeta 0700" : "no se pudo hacer privada"));
}

// Reads the key file. `missing` is set when there is no key file at all.
util::Status read_key(const std::filesystem::path& path, MasterKey& key, bool* missing = nullptr) {
    const std::string what = path.string();
    auto folder = open_folder_seeing_link(path.parent_path());
    if (!folder) {
        if (missing != nullptr) *missing = folder.error().not_found();
        return std::unexpected(os_error(what, folder.error()));
    }
    // Never blocking, nor reading without end: a FIFO or a device in the
    // key's place is refused at once.
    auto file = open_regular_file_seeing_link(folder->file, path.filename().string());
    if (!file) {
        const auto* os = std::get_if<OsError>(&file.error());
        // A link in the key's place that names nothing is no missing key: a
        // new one would not be made there.
        std::error_code ec;
        if (os != nullptr && os->not_found() &&
            std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)))
            return util::fail(fmt::format("{}: es un enlace a algo que no existe", what));
        if (missing != nullptr) *missing = os != nullptr && os->not_found();
        if (os != nullptr) return std::unexpected(os_error(what, *os));
        return util::fail(fmt::format("{}: no es un archivo normal", what));
    }
    auto status = file->file.status();
    if (!status) return std::unexpected(os_error(what, status.error()));
    TRY_STATUS(refuse_another_users(path, *status, what));
    std::array<std::uint8_t, kKeySize + 1> buffer{};
    auto read = file->file.read_into(buffer);
    if (!read) {
        wipe(buffer);
        return std::unexpected(os_error(what, read.error()));
    }
    const std::size_t filled = *read;
    bool right_size = filled == kKeySize;
    if (right_size) std::copy_n(buffer.begin(), kKeySize, key.bytes.begin());
    wipe(buffer);
    // A file of another size is no key, whatever it is: it keeps its mode.
    if (!right_size) {
        return util::fail(
            fmt::format("{}: debe tener {} bytes y tiene {}", what, kKeySize,
                        filled > kKeySize ? std::string("más") : std::to_string(filled)));
    }
    keep_private(path, file->file, *status, *folder, file->through_link);
    return {};
}

// A folder on the way to the key `path` that could not be made.
util::Error folder_error(const std::filesystem::path& path, const std::filesystem::path& folder,
                         int code) {
    return util::Error(fmt::format("{}: no se pudo crear la carpeta {}: {}", path.string(),
                                   folder.string(), os_reason(code)));
}

// Creates one folder level of the key `path` readable by the user only,
// when it is missing.
util::Status make_private_folder(const std::filesystem::path& path,
                                 const std::filesystem::path& folder) {
    if (auto made = create_folder(folder, 0700); !made)
        return std::unexpected(folder_error(path, folder, made.error().code));
    return {};
}

// The folder of the key file and the application folder above it, both
// readable by the user only.
util::Status make_key_folder(const std::filesystem::path& path) {
    const std::filesystem::path keyring = path.parent_path();
    const std::filesystem::path app_folder = keyring.parent_path();
    std::error_code ec;
    if (!app_folder.parent_path().empty()) {
        std::filesystem::create_directories(app_folder.parent_path(), ec);
        if (ec) return std::unexpected(folder_error(path, app_folder.parent_path(), ec.value()));
    }
    TRY_STATUS(make_private_folder(path, app_folder));
    return make_private_folder(path, keyring);
}

// Makes a new key and publishes it under a name that is never replaced:
// when another thread or program got there first, its key is the one used.
util::Status create_key(const std::filesystem::path& path, MasterKey& key) {
    const std::filesystem::path keyring = path.parent_path();
    TRY_STATUS(make_key_folder(path));

    MasterKey fresh;
    if (!random_bytes(fresh.bytes))
        return util::fail(
            fmt::format("{}: el generador de números aleatorios falló", path.string()));
    auto created =
        create_file_exclusive(path, fresh.bytes, {.mode = 0600, .temp_prefix = ".master.key."});
    if (created) {
        key.bytes = fresh.bytes;
        return {};
    }
    const WriteError& error = created.error();
    switch (error.step) {
        case WriteStep::temporary:
            return std::unexpected(os_error(fmt::format("{}: no se pudo escribir en la carpeta {}",
                                                        path.string(), keyring.string()),
                                            error.os));
        case WriteStep::content:
            return std::unexpected(os_error(path.string(), error.os));
        case WriteStep::publish:
            if (!error.os.already_exists())
                return std::unexpected(os_error(path.string(), error.os));
            break;
    }
    return read_key(path, key);
}

// The keys this user's secrets may be under. The first protects. A second
// one is there when the keyring and the file hold different keys, which
// happens only when a key was made in the file while the keyring did not
// answer (locked, or a session without a bus): secrets saved then still open.
struct MasterKeys {
    std::array<MasterKey, 2> keys;
    std::size_t count = 0;

    MasterKey& next() { return keys[count]; }
    std::span<const MasterKey> held() const { return std::span(keys).first(count); }
};

// The key file alone: read it, or make it when `create` and there is none.
util::Status load_file_key(const std::filesystem::path& path, MasterKeys& keys, bool create) {
    bool missing = false;
    if (auto read = read_key(path, keys.next(), &missing); !read) {
        if (!missing || !create) return std::unexpected(std::move(read).error());
        TRY_STATUS(create_key(path, keys.next()));
    }
    keys.count = 1;
    return {};
}

// Removes the key file once its key is known to be in the keyring.
void remove_key_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::remove(path, ec)) sync_folder(path.parent_path());
}

// The keyring gave keys.keys[0]. A key file beside it with the same key is
// what is left of a move that stopped before the file went, so it goes now;
// a file with another key is kept and its key added.
void add_file_key(const std::filesystem::path& path, MasterKeys& keys) {
    if (!entry_exists(path)) return;
    if (!read_key(path, keys.next())) return;
    if (keys.next().bytes == keys.keys[0].bytes) {
        remove_key_file(path);
        return;
    }
    keys.count = 2;
}

// What the keyring holds of the key, its failure said as the key file's are.
util::Result<keyring::Read> read_keyring(keyring::Keyring& ring, MasterKey& key,
                                         const std::filesystem::path& path) {
    auto read = ring.read(key.bytes);
    if (!read) {
        return util::fail(fmt::format("{}: el llavero del escritorio guarda una clave que no sirve",
                                      path.string()),
                          std::move(read).error());
    }
    return *read;
}

// The keyring answered and held no key when last asked. Every creation or
// move of a key while the keyring answers happens under one lock, after
// asking the keyring again, so a key is stored in the keyring only where
// none is: two programs starting at once end with the one key that won the
// file's exclusive creation.
util::Status move_into_keyring(keyring::Keyring& ring, const std::filesystem::path& path,
                               MasterKeys& keys, bool create) {
    if (create) {
        TRY_STATUS(make_key_folder(path));
    } else if (!entry_exists(path)) {
        return load_file_key(path, keys, false);  // the missing key's error
    }
    // Without the lock nothing is moved: the file serves as it would without a keyring.
    auto lock = lock_file(path.parent_path() / ".lock");
    if (!lock) return load_file_key(path, keys, create);

    TRY_ASSIGN(const keyring::Read again, read_keyring(ring, keys.next(), path));
    if (again == keyring::Read::found) {
        keys.count = 1;
        add_file_key(path, keys);
        return {};
    }
    TRY_STATUS(load_file_key(path, keys, create));
    if (again == keyring::Read::unavailable) return {};

    // The file goes only once the keyring gives back exactly what it was given.
    const MasterKey& key = keys.keys[0];
    MasterKey stored;
    if (ring.store(key.bytes) && ring.read(stored.bytes) == keyring::Read::found &&
        stored.bytes == key.bytes) {
        remove_key_file(path);
    }
    return {};
}

// Reads the keys, preferring the keyring; with `create`, makes the key when
// there is none anywhere. Without a keyring, the file alone as ever.
util::Status load_keys(MasterKeys& keys, bool create) {
    const std::filesystem::path path = master_key_path();
    std::optional<keyring::Keyring> ring = keyring::Keyring::connect();
    if (!ring) return load_file_key(path, keys, create);
    TRY_ASSIGN(const keyring::Read read, read_keyring(*ring, keys.next(), path));
    switch (read) {
        case keyring::Read::found:
            keys.count = 1;
            add_file_key(path, keys);
            return {};
        case keyring::Read::unavailable:
            return load_file_key(path, keys, create);
        case keyring::Read::none:
            break;
    }
    return move_into_keyring(*ring, path, keys, create);
}

}  // namespace

std::optional<std::filesystem::path> xdg_base_folder(const char* variable,
                                                     std::string_view home_relative) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] != '\0') {
        std::filesystem::path path(value);
        if (path.is_absolute()) return path;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home) / home_relative;
    }
    if (auto user = current_user(); user && !user->home.empty()) {
        return std::filesystem::path(user->home) / home_relative;
    }
    return std::nullopt;
}

std::filesystem::path master_key_path() {
    std::filesystem::path base = xdg_base_folder("XDG_DATA_HOME", ".local/share").value_or(".");
    return base / "tessarond-sql" / "keyring" / "master.key";
}

util::Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> data) {
    if (data.size() > static_cast<std::size_t>(INT_MAX) - kTagSize)
        return util::fail(
            fmt::format("{}: el dato es demasiado largo", master_key_path().string()));
    MasterKeys keys;
    TRY_STATUS(load_keys(keys, true));
    const MasterKey& key = keys.keys[0];

    std::vector<std::uint8_t> blob(1 + kNonceSize + data.size() + kTagSize);
    blob[0] = kBlobFormat;
    const std::span<std::uint8_t> whole(blob);
    if (!random_bytes(whole.subspan(1, kNonceSize)))
        return util::fail(fmt::format("{}: el generador de números aleatorios falló",
                                      master_key_path().string()));
    if (!aes_gcm_seal(key.bytes, AesGcmNonce(blob.data() + 1, kNonceSize), whole.first(1), data,
                      whole.subspan(1 + kNonceSize))) {
        return util::fail(fmt::format("{}: el cifrado falló", master_key_path().string()));
    }
    return blob;
}

util::Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob) {
    if (blob.size() < 1 + kNonceSize + kTagSize) return util::fail("unprotect: blob too short");
    if (blob[0] != kBlobFormat)
        return util::fail(fmt::format("unprotect: unknown blob format {}", blob[0]));
    if (blob.size() > static_cast<std::size_t>(INT_MAX))
        return util::fail("unprotect: blob too long");
    MasterKeys keys;
    TRY_STATUS(load_keys(keys, false));

    std::vector<std::uint8_t> plain(blob.size() - 1 - kNonceSize - kTagSize);
    for (const MasterKey& key : keys.held()) {
        if (aes_gcm_open(key.bytes, AesGcmNonce(blob.data() + 1, kNonceSize), blob.first(1),
                         blob.subspan(1 + kNonceSize), plain)) {
            return plain;
        }
    }
    return util::fail("unprotect: the blob does not verify");
}

}  // namespace platform
