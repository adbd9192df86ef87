// The identity file: created once, never rewritten, verified at each load.

#include <fmt/format.h>

#include <array>
#include <mutex>

#include "device_identity/device_identity.h"
#include "storage/storage.h"
#include "util/text.h"

namespace device_identity {
namespace {

// Two heartbeats of this process that both find the file missing must not
// both create it; the second one then loads what the first wrote.
std::mutex& creation_mutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

util::Result<DeviceIdentity> identity_from_file(const storage::DeviceIdentityFile& file) {
    TRY_ASSIGN(std::string seed_hex, storage::decrypt_local(file.private_key_enc));
    auto seed = from_hex(util::trim_unicode(seed_hex));
    platform::wipe(seed_hex);
    if (!seed) return std::unexpected(std::move(seed).error());
    struct Wipe {
        std::vector<std::uint8_t>& bytes;
        ~Wipe() { platform::wipe(bytes); }
    } wipe_seed{*seed};
    if (seed->size() != 32) return util::fail("invalid signing key length");

    std::optional<platform::Ed25519Key> key =
        platform::Ed25519Key::from_seed(std::span<const std::uint8_t, 32>(seed->data(), 32));
    if (!key) return util::fail("invalid signing key");
    std::string public_key_hex = to_hex(key->public_key());
    // Exactly as written: a file edited by hand is not trusted.
    if (public_key_hex != file.public_key_hex) {
        return util::fail("device identity public key mismatch");
    }
    return DeviceIdentity{file.device_id, std::move(public_key_hex), std::move(*key)};
}

util::Result<DeviceIdentity> create_identity() {
    std::array<std::uint8_t, 32> seed{};
    struct Wipe {
        std::array<std::uint8_t, 32>& bytes;
        ~Wipe() { platform::wipe(bytes); }
    } wipe_seed{seed};
    if (!platform::random_bytes(seed)) return util::fail("the system's random source failed");
    std::optional<platform::Ed25519Key> key = platform::Ed25519Key::from_seed(seed);
    if (!key) return util::fail("invalid signing key");
    std::optional<std::string> device_id = platform::random_uuid_v4();
    if (!device_id) return util::fail("the system's random source failed");

    std::string seed_hex = to_hex(seed);
    auto encrypted = storage::encrypt_local(seed_hex, "la clave del dispositivo");
    platform::wipe(seed_hex);
    if (!encrypted) return std::unexpected(std::move(encrypted).error());

    storage::DeviceIdentityFile file{*device_id, std::move(*encrypted), to_hex(key->public_key())};
    TRY_STATUS(storage::create_device_identity_file(file));
    return DeviceIdentity{std::move(file.device_id), std::move(file.public_key_hex),
                          std::move(*key)};
}

}  // namespace

util::Result<DeviceIdentity> load_or_create_device_identity() {
    std::lock_guard lock(creation_mutex());
    // Only a file that does not exist is created; any other failure to read
    // it is reported and the file is left for the user to repair.
    TRY_ASSIGN(std::optional<storage::DeviceIdentityFile> file,
               storage::load_device_identity_file());
    if (file) return identity_from_file(*file);
    auto created = create_identity();
    if (created) return created;
    // Another program may have created it in the meantime: that one counts.
    auto again = storage::load_device_identity_file();
    if (again && *again) return identity_from_file(**again);
    return created;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0f]);
    }
    return out;
}

util::Result<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return util::fail("Odd number of digits");
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        for (std::size_t j = i; j < i + 2; ++j) {
            if (value(text[j]) < 0) {
                const auto u = static_cast<unsigned char>(text[j]);
                const std::string shown = u >= 0x20 && u < 0x7f ? fmt::format("'{}'", text[j])
                                                                : fmt::format("'\\x{:02x}'", u);
                return util::fail(fmt::format("Invalid character {} at position {}", shown, j));
            }
        }
        bytes.push_back(static_cast<std::uint8_t>(value(text[i]) * 16 + value(text[i + 1])));
    }
    return bytes;
}

}  // namespace device_identity
