#include "platform/protect.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/crypto.h"
#include "platform/file.h"

namespace platform {
namespace {

constexpr std::uint8_t kBlobFormat = 0x01;
constexpr std::size_t kKeySize = kAesGcmKeySize;
constexpr std::size_t kNonceSize = kAesGcmNonceSize;
constexpr std::size_t kTagSize = kAesGcmTagSize;

util::Error os_error(std::string_view what, const OsError& error) {
    return util::Error(fmt::format("{}: {}", what, error.text()));
}

// The master key, wiped when it goes out of scope.
struct MasterKey {
    std::array<std::uint8_t, kKeySize> bytes{};
    MasterKey() = default;
    MasterKey(const MasterKey&) = delete;
    MasterKey& operator=(const MasterKey&) = delete;
    ~MasterKey() { wipe(bytes); }
};

// Reads the key file. `missing` is set when there is no key file at all.
util::Status read_key(const std::filesystem::path& path, MasterKey& key, bool* missing = nullptr) {
    const std::string what = fmt::format("master key {}", path.string());
    auto file = File::open_for_reading(path);
    if (!file) {
        if (missing != nullptr) *missing = file.error().not_found();
        return std::unexpected(os_error(what, file.error()));
    }
    std::array<std::uint8_t, kKeySize + 1> buffer{};
    auto read = file->read_into(buffer);
    if (!read) {
        wipe(buffer);
        return std::unexpected(os_error(what, read.error()));
    }
    const std::size_t filled = *read;
    bool right_size = filled == kKeySize;
    if (right_size) std::copy_n(buffer.begin(), kKeySize, key.bytes.begin());
    wipe(buffer);
    if (!right_size) {
        return util::fail(
            fmt::format("{}: expected {} bytes, found {}", what, kKeySize,
                        filled > kKeySize ? std::string("more") : std::to_string(filled)));
    }
    return {};
}

// Creates one folder level readable by the user only, when it is missing.
util::Status make_private_folder(const std::filesystem::path& folder) {
    if (auto made = create_folder(folder, 0700); !made)
        return std::unexpected(os_error(folder.string(), made.error()));
    return {};
}

// Makes a new key and publishes it under a name that is never replaced:
// when another thread or program got there first, its key is the one used.
util::Status create_key(const std::filesystem::path& path, MasterKey& key) {
    const std::filesystem::path keyring = path.parent_path();
    const std::filesystem::path app_folder = keyring.parent_path();
    std::error_code ec;
    if (!app_folder.parent_path().empty()) {
        std::filesystem::create_directories(app_folder.parent_path(), ec);
        if (ec)
            return util::fail(
                fmt::format("{}: {}", app_folder.parent_path().string(), ec.message()));
    }
    TRY_STATUS(make_private_folder(app_folder));
    TRY_STATUS(make_private_folder(keyring));

    MasterKey fresh;
    if (!random_bytes(fresh.bytes)) return util::fail("master key: the random source failed");
    auto created =
        create_file_exclusive(path, fresh.bytes, {.mode = 0600, .temp_prefix = ".master.key."});
    if (created) {
        key.bytes = fresh.bytes;
        return {};
    }
    const WriteError& error = created.error();
    switch (error.step) {
        case WriteStep::temporary:
            return std::unexpected(os_error(keyring.string(), error.os));
        case WriteStep::content:
            return std::unexpected(os_error(fmt::format("master key {}", path.string()), error.os));
        case WriteStep::publish:
            if (!error.os.already_exists())
                return std::unexpected(os_error(path.string(), error.os));
            break;
    }
    return read_key(path, key);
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
        return util::fail("protect: data too long");
    const std::filesystem::path path = master_key_path();
    MasterKey key;
    bool missing = false;
    if (auto read = read_key(path, key, &missing); !read) {
        if (!missing) return std::unexpected(std::move(read).error());
        TRY_STATUS(create_key(path, key));
    }

    std::vector<std::uint8_t> blob(1 + kNonceSize + data.size() + kTagSize);
    blob[0] = kBlobFormat;
    const std::span<std::uint8_t> whole(blob);
    if (!random_bytes(whole.subspan(1, kNonceSize)))
        return util::fail("protect: the random source failed");
    if (!aes_gcm_seal(key.bytes, AesGcmNonce(blob.data() + 1, kNonceSize), whole.first(1), data,
                      whole.subspan(1 + kNonceSize))) {
        return util::fail("protect: the cipher failed");
    }
    return blob;
}

util::Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob) {
    if (blob.size() < 1 + kNonceSize + kTagSize) return util::fail("unprotect: blob too short");
    if (blob[0] != kBlobFormat)
        return util::fail(fmt::format("unprotect: unknown blob format {}", blob[0]));
    if (blob.size() > static_cast<std::size_t>(INT_MAX))
        return util::fail("unprotect: blob too long");
    MasterKey key;
    TRY_STATUS(read_key(master_key_path(), key));

    std::vector<std::uint8_t> plain(blob.size() - 1 - kNonceSize - kTagSize);
    if (!aes_gcm_open(key.bytes, AesGcmNonce(blob.data() + 1, kNonceSize), blob.first(1),
                      blob.subspan(1 + kNonceSize), plain)) {
        return util::fail("unprotect: the blob does not verify");
    }
    return plain;
}

}  // namespace platform
