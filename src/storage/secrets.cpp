// Local secrets: the current form is protected for the current user; the
// legacy AES-256-GCM form of earlier builds is only ever read.

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/protect.h"
#include "storage/storage.h"
#include "util/base64.h"
#include "util/text.h"

namespace storage {
namespace {

// Turns secrets into text that can be stored in JSON and back again. encrypt_local protects the
// bytes through the platform, encodes them as base64 and puts the current prefix in front.
// decrypt_local picks the path by prefix: current values go to the platform, the rest to AES-GCM
// with a key fixed at build time. Both paths end in utf8_text, which checks the clear bytes before
// they are handed out.
constexpr std::string_view kCurrentPrefix = "v2dpapi:";
constexpr std::string_view kLegacyPrefix = "v1aes:";
constexpr std::size_t kLegacyNonceSize = platform::kAesGcmNonceSize;
constexpr std::size_t kLegacyTagSize = platform::kAesGcmTagSize;

using LegacyKey = std::array<std::uint8_t, platform::kAesGcmKeySize>;

#ifdef TESSAROND_LEGACY_SECRET_KEY_HEX
// Expects a hexadecimal digit and does not check it. Setting bit 0x20 turns capitals into small
// letters: 'C' becomes 'c', and 2 + 10 gives 12.
constexpr std::uint8_t hex_digit(char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

constexpr std::optional<LegacyKey> legacy_key() {
    constexpr std::string_view hex = TESSAROND_LEGACY_SECRET_KEY_HEX;
    // Each key byte takes two digits, so a key text of another length stops the build here instead
    // of being indexed wrongly below.
    static_assert(hex.size() == 64, "the legacy key must be 32 bytes");
    LegacyKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        // The first digit of a pair is the high half: "a3" gives 10 << 4 | 3, which is 0xa3.
        key[i] = static_cast<std::uint8_t>(hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]));
    }
    return key;
}
#else
// Builds without a legacy key cannot read legacy values; those stay as they are.
constexpr std::optional<LegacyKey> legacy_key() { return std::nullopt; }
#endif

// Takes the clear bytes over and wipes them once they are copied; text that is not valid UTF-8 is
// wiped too before the error is returned.
util::Result<std::string> utf8_text(std::vector<std::uint8_t>&& bytes) {
    std::string text(bytes.begin(), bytes.end());
    platform::wipe(bytes);
    if (auto valid = util::validate_utf8(text); !valid) {
        platform::wipe(text);
        return util::fail(fmt::format("Decrypt utf8 error: {}", valid.error().message()));
    }
    return text;
}

util::Result<std::string> decrypt_legacy(std::string_view base64_part) {
    TRY_ASSIGN(std::vector<std::uint8_t> payload, util::base64_decode(base64_part));
    if (payload.size() < kLegacyNonceSize) return util::fail("Invalid ciphertext");
    const std::optional<LegacyKey> key = legacy_key();
    if (!key) return util::fail("Decrypt error: no legacy key in this build");
    // Must come before the subtraction below, which is unsigned and would wrap to a huge size for
    // a payload too short to hold a tag.
    if (payload.size() < kLegacyNonceSize + kLegacyTagSize)
        return util::fail("Decrypt error: authentication failed");

    // The payload starts with the nonce; what follows is the ciphertext together with its tag, so
    // the clear text is shorter than this part by the tag size.
    const auto sealed = std::span<const std::uint8_t>(payload).subspan(kLegacyNonceSize);
    std::vector<std::uint8_t> plain(sealed.size() - kLegacyTagSize);
    if (!platform::aes_gcm_open(*key, platform::AesGcmNonce(payload.data(), kLegacyNonceSize), {},
                                sealed, plain)) {
        return util::fail("Decrypt error: authentication failed");
    }
    return utf8_text(std::move(plain));
}

}  // namespace

bool is_current_secret_form(std::string_view stored) { return stored.starts_with(kCurrentPrefix); }

util::Result<std::string> encrypt_local(std::string_view plain, std::string_view what) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
    auto blob = platform::protect(bytes);
    if (!blob) {
        // Read before the error is moved into the cause below: the order in which call arguments
        // are evaluated is not fixed, so reading it inside the call could find it already moved
        // from.
        const std::string reason = blob.error().message();
        return util::fail(fmt::format("No se pudo cifrar el dato local ({}): {}", what, reason),
                          std::move(blob).error());
    }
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
    // The legacy prefix is optional: "v1aes:QUJD" and a bare "QUJD" reach decrypt_legacy as the
    // same text.
    if (stored.starts_with(kLegacyPrefix)) stored.remove_prefix(kLegacyPrefix.size());
    return decrypt_legacy(stored);
}

}  // namespace storage
