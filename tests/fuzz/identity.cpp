// The device identity file and what is read out of it: the record, the
// encrypted seed, its hexadecimal digits and the public key's; and the texts
// a heartbeat signs.
//
// Input: the content of `device_identity.json` (an empty input: no file).
// The data folder and the master key live in a folder of this process; the
// key is fixed, so that a file written by one run is a seed of the next.
// Properties:
//  - a file is never replaced nor changed by loading it, whether it loads
//    or not; only a missing file is created, and loading it again gives the
//    same identity;
//  - an identity that loads has the file's device id and public key, and a
//    heartbeat it signs verifies under that key;
//  - a failure says so in valid UTF-8;
//  - the hexadecimal reader takes exactly the texts of an even number of
//    hex digits, gives the bytes whose lower-case digits are the text's, and
//    names the first offending character and its position otherwise;
//  - a signed text holds no "|", is the longest prefix of the text (with
//    "|" as "_") of at most the limit that does not end inside a character,
//    and is valid UTF-8 when the text was;
//  - the secret reader refuses in valid UTF-8 whatever it is given.

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "device_identity/device_identity.h"
#include "fuzz/fuzz_check.h"
#include "platform/crypto.h"
#include "platform/file.h"
#include "platform/protect.h"
#include "storage/storage.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

std::optional<std::string> file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void check_loaded(const device_identity::DeviceIdentity& identity, std::string_view text) {
    const auto value = util::parse_json(text);
    FUZZ_CHECK(value.has_value(), "loaded from a file that is not JSON: {}", fuzz::shown(text));
    const auto file = storage::read_device_identity_file(*value);
    FUZZ_CHECK(file.has_value(), "loaded from a file that does not read: {}", fuzz::shown(text));
    FUZZ_CHECK(
        identity.device_id == file->device_id && identity.public_key_hex == file->public_key_hex,
        "identity {} {} from {}", fuzz::shown(identity.device_id),
        fuzz::shown(identity.public_key_hex), fuzz::shown(text));
    const auto heartbeat = device_identity::sign_heartbeat(identity, "pc|name", "linux");
    FUZZ_CHECK(heartbeat.has_value(), "heartbeat of {} not signed", fuzz::shown(text));
    const auto key = device_identity::from_hex(file->public_key_hex);
    const auto signature = device_identity::from_hex(heartbeat->signature_hex);
    FUZZ_CHECK(key && key->size() == 32 && signature, "public key {}",
               fuzz::shown(file->public_key_hex));
    const std::string message = device_identity::heartbeat_message(
        identity.device_id, heartbeat->timestamp, heartbeat->nonce, heartbeat->pc_name,
        heartbeat->os, heartbeat->app_version);
    FUZZ_CHECK(platform::ed25519_verify(std::span<const std::uint8_t, 32>(key->data(), 32),
                                        platform::as_bytes(message), *signature),
               "heartbeat of {} does not verify", fuzz::shown(text));
}

void check_file(std::string_view text) {
    const fs::path path = storage::device_identity_file_path();
    if (text.empty()) {
        std::error_code ignored;
        fs::remove(path, ignored);
        const auto created = device_identity::load_or_create_device_identity();
        FUZZ_CHECK(created.has_value(), "no identity created: {}",
                   created ? "" : created.error().message());
        const auto written = file_text(path);
        FUZZ_CHECK(written.has_value(), "created identity has no file");
        check_loaded(*created, *written);
        const auto again = device_identity::load_or_create_device_identity();
        FUZZ_CHECK(again && again->device_id == created->device_id &&
                       again->public_key_hex == created->public_key_hex,
                   "created identity loads otherwise");
        FUZZ_CHECK(file_text(path) == written, "created identity rewritten");
        return;
    }
    write_file(path, text);
    const auto loaded = device_identity::load_or_create_device_identity();
    FUZZ_CHECK(file_text(path) == text, "identity file changed by loading {}", fuzz::shown(text));
    if (!loaded) {
        FUZZ_CHECK(util::validate_utf8(loaded.error().message()).has_value(), "fault text {}",
                   fuzz::shown(loaded.error().message()));
        return;
    }
    check_loaded(*loaded, text);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char lower = static_cast<char>(c | 0x20);
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

void check_hex(std::string_view text) {
    const auto bytes = device_identity::from_hex(text);
    if (text.size() % 2 != 0) {
        FUZZ_CHECK(!bytes && bytes.error().message() == "Odd number of digits", "odd {}",
                   fuzz::shown(text));
        return;
    }
    std::size_t bad = 0;
    while (bad < text.size() && hex_digit(text[bad]) >= 0) ++bad;
    if (bad == text.size()) {
        FUZZ_CHECK(
            bytes.has_value() && device_identity::to_hex(*bytes) == util::to_lower_ascii(text),
            "hex {}", fuzz::shown(text));
        return;
    }
    FUZZ_CHECK(!bytes, "hex {} read", fuzz::shown(text));
    const std::string& message = bytes.error().message();
    FUZZ_CHECK(message.starts_with("Invalid character '") &&
                   message.ends_with(fmt::format("' at position {}", bad)) &&
                   util::validate_utf8(message),
               "{} for {}", fuzz::shown(message), fuzz::shown(text));
}

void check_signed_text(std::string_view text, std::size_t limit) {
    const std::string out = device_identity::signed_text(text, limit);
    std::string replaced(text);
    for (char& c : replaced) {
        if (c == '|') c = '_';
    }
    // A cut there would split a character (a stray continuation byte at the
    // start begins none).
    const auto inside_character = [&](std::size_t at) {
        return at > 0 && at < replaced.size() &&
               (static_cast<unsigned char>(replaced[at]) & 0xC0) == 0x80;
    };
    FUZZ_CHECK(out.size() <= limit && replaced.starts_with(out) && !inside_character(out.size()),
               "signed {} of {} at {}", fuzz::shown(out), fuzz::shown(text), limit);
    std::size_t longest = std::min(limit, replaced.size());
    while (longest > 0 && inside_character(longest)) --longest;
    FUZZ_CHECK(out.size() == longest, "signed {} of {} at {}", fuzz::shown(out), fuzz::shown(text),
               limit);
    if (util::validate_utf8(text)) {
        FUZZ_CHECK(util::validate_utf8(out).has_value(), "signed {} of {}", fuzz::shown(out),
                   fuzz::shown(text));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A folder of this process holds the data folder and the master key; no
    // keyring is asked.
    std::array<char, 64> folder{};
    const std::string pattern = (fs::temp_directory_path() / "tessarond-fuzz-identity.XXXXXX");
    std::copy(pattern.begin(), pattern.end(), folder.begin());
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    static const fs::path root(folder.data());
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    });
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    unsetenv("XDG_RUNTIME_DIR");
    fs::create_directories(storage::data_folder());
    const fs::path key = platform::master_key_path();
    fs::create_directories(key.parent_path());
    write_file(key, "tessarond fuzz master key 32 by.");
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    return 0;
}

FUZZ_TARGET {
    const std::string_view text = fuzz::text_of(data, size);
    check_file(text);
    check_hex(text);
    const auto secret = storage::decrypt_local(text);
    if (!secret) {
        FUZZ_CHECK(util::validate_utf8(secret.error().message()).has_value(), "fault text {}",
                   fuzz::shown(secret.error().message()));
    }
    check_signed_text(text, size == 0 ? 0 : data[0] % 80);
    check_signed_text(text, device_identity::kMaxPcNameBytes);
    return 0;
}
