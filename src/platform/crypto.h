#pragma once
// The cryptography of the program, over OpenSSL: random bytes, the one
// AES-256-GCM construction every stored secret uses, the signature check
// and digest of update packages, the device's signing key, and random
// identifiers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Fills `out` from the system's cryptographic random source; false when
// the source fails.
bool random_bytes(std::span<std::uint8_t> out);

// Overwrites memory that held a secret, in a way the compiler keeps.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::string& text);

inline constexpr std::size_t kAesGcmKeySize = 32;
inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;

using AesGcmKey = std::span<const std::uint8_t, kAesGcmKeySize>;
using AesGcmNonce = std::span<const std::uint8_t, kAesGcmNonceSize>;

// AES-256-GCM: encrypts `plain` with `aad` as associated data into `out`,
// the ciphertext followed by the 16-byte tag (plain.size() + 16 bytes).
// False when `out` has another size or the cipher fails.
bool aes_gcm_seal(AesGcmKey key, AesGcmNonce nonce, std::span<const std::uint8_t> aad,
                  std::span<const std::uint8_t> plain, std::span<std::uint8_t> out);

// Opens what aes_gcm_seal made: `sealed` is the ciphertext followed by the
// tag, `out` receives sealed.size() - 16 bytes. False when `sealed` is
// shorter than a tag, `out` has another size, or the tag does not verify;
// `out` is wiped then, so nothing unverified is ever handed out.
bool aes_gcm_open(AesGcmKey key, AesGcmNonce nonce, std::span<const std::uint8_t> aad,
                  std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out);

// True when `signature` is a valid Ed25519 signature of `message` under the
// 32-byte public key.
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                    std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature);

// An Ed25519 private key (RFC 8032, pure Ed25519) made from its 32-byte seed.
// The seed stays inside OpenSSL's key object; callers wipe their own copy.
class Ed25519Key {
public:
    // Nothing when OpenSSL cannot make the key.
    static std::optional<Ed25519Key> from_seed(std::span<const std::uint8_t, 32> seed);

    Ed25519Key(Ed25519Key&&) noexcept;
    Ed25519Key& operator=(Ed25519Key&&) noexcept;
    ~Ed25519Key();

    const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
    // The 64-byte signature of `message`; nothing when signing fails.
    std::optional<std::array<std::uint8_t, 64>> sign(std::span<const std::uint8_t> message) const;

private:
    struct Key;
    struct KeyFree {
        void operator()(Key* key) const;
    };
    Ed25519Key(std::unique_ptr<Key, KeyFree> key, const std::array<std::uint8_t, 32>& public_key);
    std::unique_ptr<Key, KeyFree> key_;
    std::array<std::uint8_t, 32> public_key_{};
};

// The 64-byte BLAKE2b-512 digest; nothing when the digest cannot be made.
std::optional<std::vector<std::uint8_t>> blake2b512(std::span<const std::uint8_t> data);

// A random (version 4) UUID in its lower-case text form
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"; nothing when the random source fails.
std::optional<std::string> random_uuid_v4();

}  // namespace platform
