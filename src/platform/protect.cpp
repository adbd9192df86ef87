#include "platform/protect.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

namespace platform {
namespace {

constexpr std::uint8_t kBlobFormat = 0x01;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

std::string os_text(int error) { return std::system_category().message(error); }

util::Error os_error(std::string_view what, int error) {
    return util::Error(fmt::format("{}: {}", what, os_text(error)));
}

// A file descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// The master key, wiped when it goes out of scope.
struct MasterKey {
    std::array<std::uint8_t, kKeySize> bytes{};
    MasterKey() = default;
    MasterKey(const MasterKey&) = delete;
    MasterKey& operator=(const MasterKey&) = delete;
    ~MasterKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_cipher_ctx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

// Reads the key file. `missing` is set when there is no key file at all.
util::Status read_key(const std::filesystem::path& path, MasterKey& key, bool* missing = nullptr) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        int error = errno;
        if (missing != nullptr) *missing = error == ENOENT;
        return std::unexpected(os_error(fmt::format("master key {}", path.string()), error));
    }
    std::array<std::uint8_t, kKeySize + 1> buffer{};
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        ssize_t n = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            OPENSSL_cleanse(buffer.data(), buffer.size());
            return std::unexpected(os_error(fmt::format("master key {}", path.string()), error));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bool right_size = filled == kKeySize;
    if (right_size) std::copy_n(buffer.begin(), kKeySize, key.bytes.begin());
    OPENSSL_cleanse(buffer.data(), buffer.size());
    if (!right_size) {
        return util::fail(
            fmt::format("master key {}: expected {} bytes, found {}", path.string(), kKeySize,
                        filled > kKeySize ? std::string("more") : std::to_string(filled)));
    }
    return {};
}

// Creates one folder level readable by the user only, when it is missing.
util::Status make_private_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken bits away, never added; chmod makes it exact.
        if (::chmod(folder.c_str(), 0700) != 0)
            return std::unexpected(os_error(folder.string(), errno));
        return {};
    }
    if (errno == EEXIST) return {};
    return std::unexpected(os_error(folder.string(), errno));
}

util::Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(util::Error(os_text(errno)));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// Makes a new key and publishes it with link(), which never replaces a file:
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
    if (RAND_bytes(fresh.bytes.data(), static_cast<int>(fresh.bytes.size())) != 1) {
        return util::fail("master key: the random source failed");
    }
    std::string temp = (keyring / ".master.key.XXXXXX").string();
    Fd fd(::mkstemp(temp.data()));
    if (!fd) return std::unexpected(os_error(keyring.string(), errno));
    auto written = [&]() -> util::Status {
        if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(util::Error(os_text(errno)));
        TRY_STATUS(write_all(fd.get(), fresh.bytes.data(), fresh.bytes.size()));
        if (::fsync(fd.get()) != 0) return std::unexpected(util::Error(os_text(errno)));
        return {};
    }();
    if (!written) {
        ::unlink(temp.c_str());
        return util::fail(
            fmt::format("master key {}: {}", path.string(), written.error().message()));
    }
    int linked = ::link(temp.c_str(), path.c_str());
    int link_error = errno;
    ::unlink(temp.c_str());
    if (linked != 0 && link_error != EEXIST)
        return std::unexpected(os_error(path.string(), link_error));
    sync_folder(keyring);
    if (linked == 0) {
        key.bytes = fresh.bytes;
        return {};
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
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return std::filesystem::path(found->pw_dir) / home_relative;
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
    std::uint8_t* nonce = blob.data() + 1;
    std::uint8_t* cipher = nonce + kNonceSize;
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
        return util::fail("protect: the random source failed");

    CipherCtx ctx = new_cipher_ctx();
    int len = 0;
    bool ok = ctx != nullptr &&
              EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                                  nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, &blob[0], 1) == 1 &&
              EVP_EncryptUpdate(ctx.get(), cipher, &len, data.data(),
                                static_cast<int>(data.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                  cipher + data.size()) == 1;
    if (!ok) return util::fail("protect: the cipher failed");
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

    const std::uint8_t* nonce = blob.data() + 1;
    const std::uint8_t* cipher = nonce + kNonceSize;
    const std::size_t cipher_size = blob.size() - 1 - kNonceSize - kTagSize;
    std::array<std::uint8_t, kTagSize> tag{};
    std::copy_n(cipher + cipher_size, kTagSize, tag.begin());

    std::vector<std::uint8_t> plain(cipher_size);
    CipherCtx ctx = new_cipher_ctx();
    int len = 0;
    bool ok = ctx != nullptr &&
              EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                                  nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, &blob[0], 1) == 1 &&
              EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher,
                                static_cast<int>(cipher_size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                  tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) == 1;
    if (!ok) {
        // Never hand out what an unverified tag produced.
        OPENSSL_cleanse(plain.data(), plain.size());
        return util::fail("unprotect: the blob does not verify");
    }
    return plain;
}

}  // namespace platform
