#pragma once
// The device's identity and its signed heartbeat. Each installation has a
// random device id and an Ed25519 key pair whose private half is kept only
// encrypted in `device_identity.json`; with it the program proves itself to
// the backup service by a small signed request, in the background, at start
// and then every 1200 seconds, and once after each device sign-in. Nothing
// of it is shown: every failure is dropped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud.h"
#include "platform/crypto.h"
#include "util/result.h"

namespace device_identity {

struct DeviceIdentity {
    std::string device_id;
    std::string public_key_hex;  // derived from the key, lower case
    platform::Ed25519Key key;
};

// The operating system the heartbeat names.
inline constexpr std::string_view kOperatingSystem = "linux";

// The computer name of the heartbeat: cloud::computer_name(), else "Unknown".
std::string device_host_name();

// The identity of `device_identity.json`, created (exclusively, once per
// process at a time) only when the file does not exist. A file that cannot
// be read, parsed or verified is never replaced. Faults: "read device
// identity", "parse device identity" (each with its cause), the local
// secret's and the hex decoder's texts, "invalid signing key length",
// "device identity public key mismatch", and on creation the random source's,
// the encryption's and the file's texts.
util::Result<DeviceIdentity> load_or_create_device_identity();

// Lower-case hexadecimal.
std::string to_hex(std::span<const std::uint8_t> bytes);
// Faults: "Odd number of digits", "Invalid character {c} at position {i}".
util::Result<std::vector<std::uint8_t>> from_hex(std::string_view text);

// A value as it is signed: every "|" replaced by "_", then cut to the
// longest prefix of at most `max_bytes` bytes that ends on a character
// boundary (the text is UTF-8).
std::string signed_text(std::string_view text, std::size_t max_bytes);
inline constexpr std::size_t kMaxPcNameBytes = 255;
inline constexpr std::size_t kMaxOsBytes = 64;

struct SignedHeartbeat {
    std::string nonce;          // a random UUID
    std::string signature_hex;  // 128 lower-case hex characters
    std::string pc_name;        // as signed
    std::string os;             // as signed
    std::string app_version;
    std::uint64_t timestamp = 0;  // Unix seconds
};

// "v1|{device_id}|{timestamp}|{nonce}|{pc_name}|{os}|{app_version}".
std::string heartbeat_message(std::string_view device_id, std::uint64_t timestamp,
                              std::string_view nonce, std::string_view pc_name, std::string_view os,
                              std::string_view app_version);

// Signs a heartbeat of now with a fresh nonce.
util::Result<SignedHeartbeat> sign_heartbeat(const DeviceIdentity& identity,
                                             std::string_view pc_name, std::string_view os);

// The request body: app_version, device_id, nonce, os, pc_name, public_key,
// signature, timestamp (an integer).
cloud::Body heartbeat_request(const DeviceIdentity& identity, const SignedHeartbeat& heartbeat);

// One whole heartbeat. Authorization goes with it only when the stored
// session's token is longer than 20 bytes. Faults: the identity's, the
// HTTP client's, "heartbeat status {status} {reason} — {body}".
util::Status send_device_heartbeat();

// Starts the loop as a detached task and returns at once: a heartbeat now,
// then one 1200 seconds after each ends, for the life of the process.
void spawn_device_heartbeat();
// One heartbeat as a detached task (after a confirmed sign-in).
void spawn_confirm_heartbeat();

#ifdef TESSAROND_TEST_BUILD
namespace testing {
// The loop's pause in this process (also read from
// TESSAROND_TEST_HEARTBEAT_INTERVAL_MS when the loop starts).
void set_heartbeat_interval(std::chrono::milliseconds interval);
// Ends the loop after the heartbeat it may be sending, and waits for that
// one: no request is in flight when a test process ends.
void stop_heartbeat_loop();
}  // namespace testing
#endif

}  // namespace device_identity
