// Local secrets: the current form is protected for the current user; the
// legacy AES-256-GCM form of earlier builds is only ever read.

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/protect.h"
#include "storage/storage.h"
#include "util/base64.h"
#include "util/text.h"

namespace storage {
namespace {

constexpr std::string_view kCurrentPrefix = "v2dpapi:";
constexpr std::string_view kLegacyPrefix = "v1aes:";
constexpr std::size_t kLegacyNonceSize = 12;
constexpr std::size_t kLegacyTagSize = 16;

using LegacyKey = std::array<std::uint8_t, 32>;

#ifdef TESSAROND_LEGACY_SECRET_KEY_HEX
constexpr std::uint8_t hex_digit(char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

constexpr std::optional<LegacyKey> legacy_key() {
    constexpr std::string_view hex = TESSAROND_LEGACY_SECRET_KEY_HEX;
    static_assert(hex.size() == 64, "the legacy key must be 32 bytes");
    LegacyKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]));
    }
    return key;
}
#else
// Builds without a legacy key cannot read legacy values; those stay as they are.
constexpr std::optional<LegacyKey> legacy_key() { return std::nullopt; }
#endif

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

util::Result<std::string> utf8_text(std::vector<std::uint8_t>&& bytes) {
    std::string text(bytes.begin(), bytes.end());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (auto valid = util::validate_utf8(text); !valid) {
        OPENSSL_cleanse(text.data(), text.size());
        return util::fail(fmt::format("Decrypt utf8 error: {}", valid.error().message()));
    }
    return text;
}

util::Result<std::string> decrypt_legacy(std::string_view base64_part) {
    TRY_ASSIGN(std::vector<std::uint8_t> payload, util::base64_decode(base64_part));
    if (payload.size() < kLegacyNonceSize) return util::fail("Invalid ciphertext");
    const std::optional<LegacyKey> key = legacy_key();
    if (!key) return util::fail("Decrypt error: no legacy key in this build");
    if (payload.size() < kLegacyNonceSize + kLegacyTagSize)
        return util::fail("Decrypt error: authentication failed");

    const std::uint8_t* nonce = payload.data();
    const std::uint8_t* cipher = nonce + kLegacyNonceSize;
    const std::size_t cipher_size = payload.size() - kLegacyNonceSize - kLegacyTagSize;
    std::array<std::uint8_t, kLegacyTagSize> tag{};
    std::copy_n(cipher + cipher_size, kLegacyTagSize, tag.begin());

    std::vector<std::uint8_t> plain(cipher_size);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    bool ok = ctx != nullptr &&
              EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN,
                                  static_cast<int>(kLegacyNonceSize), nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher,
                                static_cast<int>(cipher_size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kLegacyTagSize),
                                  tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) == 1;
    if (!ok) {
        // Nothing that an unverified tag produced may leave this function.
        OPENSSL_cleanse(plain.data(), plain.size());
        return util::fail("Decrypt error: authentication failed");
    }
    return utf8_text(std::move(plain));
}

}  // namespace

bool is_current_secret_form(std::string_view stored) { return stored.starts_with(kCurrentPrefix); }

util::Result<std::string> encrypt_local(std::string_view plain) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
    auto blob = platform::protect(bytes);
    if (!blob) return util::fail("DPAPI CryptProtectData falló", std::move(blob).error());
    return fmt::format("{}{}", kCurrentPrefix, util::base64_encode(*blob));
}

util::Result<std::string> decrypt_local(std::string_view stored) {
    if (stored.starts_with(kCurrentPrefix)) {
        TRY_ASSIGN(std::vector<std::uint8_t> blob,
                   util::base64_decode(stored.substr(kCurrentPrefix.size())));
        auto plain = platform::unprotect(blob);
        if (!plain) return util::fail("DPAPI CryptUnprotectData falló", std::move(plain).error());
        return utf8_text(std::move(*plain));
    }
    if (stored.starts_with(kLegacyPrefix)) stored.remove_prefix(kLegacyPrefix.size());
    return decrypt_legacy(stored);
}

}  // namespace storage
