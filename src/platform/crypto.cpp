/*
 * Wraps OpenSSL's EVP and random calls for AES-256-GCM, Ed25519, BLAKE2b-512, random bytes and
 * version 4 UUIDs. Failures come back as false or an empty optional, without OpenSSL's reason for
 * them. Sealing and opening share one layout, the ciphertext followed by its tag, and the caller
 * sizes the output for it beforehand. OpenSSL contexts live in owning pointers for one call, while
 * an Ed25519Key keeps its key object from from_seed through every later sign.
 */
#include "platform/crypto.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

namespace platform {
namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The OpenSSL calls guarded by this take their lengths as int, so a larger size would change its
// value in the cast.
bool fits_int(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

// On false the contents of `out` are not random bytes to rely on. The UUID below draws from here
// too.
bool random_bytes(std::span<std::uint8_t> out) {
    if (!fits_int(out.size())) return false;
    return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

// OPENSSL_cleanse is used because a plain memset of memory that is not read again may be optimised
// away.
void wipe(std::span<std::uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

// Overwrites the characters in place; the string keeps its length.
void wipe(std::string& text) { OPENSSL_cleanse(text.data(), text.size()); }

// `out` must be exactly the plaintext's size plus the tag's, or nothing is written and the call
// fails. On a later failure `out` may hold partial output, which the caller must not use.
bool aes_gcm_seal(AesGcmKey key, AesGcmNonce nonce, std::span<const std::uint8_t> aad,
                  std::span<const std::uint8_t> plain, std::span<std::uint8_t> out) {
    if (!fits_int(aad.size()) || !fits_int(plain.size() + kAesGcmTagSize) ||
        out.size() != plain.size() + kAesGcmTagSize) {
        return false;
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    std::uint8_t* cipher = out.data();
    int len = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded. The additional data goes in before the plaintext, with a null output
    // because it is authenticated but not encrypted. The tag exists only after the final step; for
    // 100 bytes of plaintext it is written from out[100] on.
    return ctx != nullptr &&
           EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN,
                               static_cast<int>(kAesGcmNonceSize), nullptr) == 1 &&
           EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
           (aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(),
                                             static_cast<int>(aad.size())) == 1) &&
           EVP_EncryptUpdate(ctx.get(), cipher, &len, plain.data(),
                             static_cast<int>(plain.size())) == 1 &&
           EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize),
                               cipher + plain.size()) == 1;
}

// Takes what aes_gcm_seal wrote, with the same key, nonce and additional data; a difference in any
// of them makes the tag check fail. Input of exactly the tag's size is valid and opens to an empty
// plaintext.
bool aes_gcm_open(AesGcmKey key, AesGcmNonce nonce, std::span<const std::uint8_t> aad,
                  std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
    if (sealed.size() < kAesGcmTagSize || !fits_int(aad.size()) || !fits_int(sealed.size()) ||
        out.size() != sealed.size() - kAesGcmTagSize) {
        return false;
    }
    const std::size_t cipher_size = sealed.size() - kAesGcmTagSize;
    std::array<std::uint8_t, kAesGcmTagSize> tag{};
    std::copy_n(sealed.data() + cipher_size, kAesGcmTagSize, tag.begin());

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // EVP_DecryptUpdate writes plaintext before anything is verified. The expected tag must be set
    // before EVP_DecryptFinal_ex, which compares it and decides the result.
    bool ok = ctx != nullptr &&
              EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN,
                                  static_cast<int>(kAesGcmNonceSize), nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(),
                                                static_cast<int>(aad.size())) == 1) &&
              EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(),
                                static_cast<int>(cipher_size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize),
                                  tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) == 1;
    // Nothing that an unverified tag produced may leave this function.
    if (!ok) wipe(out);
    return ok;
}

// A wrong signature, one of the wrong length and an OpenSSL error all give the same false.
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

// The key object is OpenSSL's own; the type exists only to keep OpenSSL's
// headers out of crypto.h.
struct Ed25519Key::Key {
    EVP_PKEY* pkey = nullptr;
};

// Also frees a Key whose pkey is still null, as when from_seed fails early: EVP_PKEY_free ignores
// null.
void Ed25519Key::KeyFree::operator()(Key* key) const {
    EVP_PKEY_free(key->pkey);
    delete key;
}

std::optional<Ed25519Key> Ed25519Key::from_seed(std::span<const std::uint8_t, 32> seed) {
    // Owned from the start, so each early return below frees the key object as well.
    std::unique_ptr<Key, KeyFree> key(new Key());
    key->pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    if (key->pkey == nullptr) return std::nullopt;
    std::array<std::uint8_t, 32> public_key{};
    std::size_t size = public_key.size();
    if (EVP_PKEY_get_raw_public_key(key->pkey, public_key.data(), &size) != 1 ||
        size != public_key.size()) {
        return std::nullopt;
    }
    return Ed25519Key(std::move(key), public_key);
}

Ed25519Key::Ed25519Key(std::unique_ptr<Key, KeyFree> key,
                       const std::array<std::uint8_t, 32>& public_key)
    : key_(std::move(key)), public_key_(public_key) {}
// Moving hands over the key object; the source is left without one, and its sign then returns
// nothing.
Ed25519Key::Ed25519Key(Ed25519Key&&) noexcept = default;
Ed25519Key& Ed25519Key::operator=(Ed25519Key&&) noexcept = default;
Ed25519Key::~Ed25519Key() = default;

std::optional<std::array<std::uint8_t, 64>> Ed25519Key::sign(
    std::span<const std::uint8_t> message) const {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // key_ is null only in a key that was moved from.
    if (!key_ || !ctx) return std::nullopt;
    // Ed25519 hashes the message itself: no digest is named.
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey) != 1) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 64> signature{};
    // Goes in as the buffer's capacity and comes back as the bytes written, which must be all 64.
    std::size_t size = signature.size();
    if (EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size()) != 1 ||
        size != signature.size()) {
        return std::nullopt;
    }
    return signature;
}

std::optional<std::vector<std::uint8_t>> blake2b512(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> digest(64);
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) !=
            1 ||
        size != 64) {
        return std::nullopt;
    }
    return digest;
}

std::optional<std::string> random_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    if (!random_bytes(bytes)) return std::nullopt;
    // Byte 6 gets the version 4 in its high half and byte 8 the variant in its top two bits; the
    // other 122 bits stay random. For example, 0xFF becomes 0x4F in byte 6 and 0xBF in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before these bytes give the usual groups of 8, 4, 4, 4 and 12 hex digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
        id += fmt::format("{:02x}", bytes[i]);
    }
    return id;
}

}  // namespace platform
