// The signed heartbeat and the background loop that sends it.

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "device_identity/device_identity.h"
#include "platform/file.h"
#include "platform/runtime.h"
#include "storage/storage.h"

namespace device_identity {
namespace {

// Builds, signs and posts the heartbeat, and keeps it going through a blocking task that schedules
// its own successor. One heartbeat gets the identity, signs a "|"-joined message of cleaned
// values, then posts those same values, so the signed text can be rebuilt from the body. The loop
// and the one-off task after a sign-in both go through send_device_heartbeat, but only the loop's
// steps use LoopState. The pause is a process-wide atomic, read anew each time a step schedules
// the next.
constexpr std::string_view kHostNameFallback = "Unknown";
// Shorter tokens are not the service's: they are never sent.
constexpr std::size_t kMinTokenBytes = 21;

std::atomic<long long>& interval_ms() {
    static std::atomic<long long> interval{1'200'000};
    return interval;
}

std::chrono::milliseconds heartbeat_interval() {
    return std::chrono::milliseconds(interval_ms().load());
}

// Whether the loop goes on, and whether a heartbeat of it is being sent.
// Only a test build's seam ever stops it.
struct LoopState {
    // Guards both flags; idle is signalled when sending falls back to false.
    std::mutex mutex;
    std::condition_variable idle;
    bool stopped = false;
    bool sending = false;
};

// Never deleted, so a background step still running while the process exits finds a live mutex.
LoopState& loop_state() {
    static auto* state = new LoopState();
    return *state;
}

// The next step is scheduled only once this send has ended, so steps of one chain never overlap: a
// send of 3 seconds puts the starts 1203 seconds apart.
void run_loop_step() {
    platform::spawn_blocking([] {
        LoopState& loop = loop_state();
        {
            // Released before the request goes out; held across it, stop_heartbeat_loop could not
            // set its flag until the network answered.
            std::lock_guard lock(loop.mutex);
            if (loop.stopped) return;
            loop.sending = true;
        }
        // Every failure is dropped; the next heartbeat comes after the pause.
        (void)send_device_heartbeat();
        // One lock covers clearing sending and reading stopped: a stop is either seen here, and
        // nothing is scheduled, or found by the next step before it sends.
        std::lock_guard lock(loop.mutex);
        loop.sending = false;
        loop.idle.notify_all();
        if (!loop.stopped) platform::call_after(heartbeat_interval(), run_loop_step);
    });
}

std::string status_text(long status) {
    const std::string_view reason = cloud::reason_phrase(status);
    return reason.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, reason);
}

}  // namespace

std::string device_host_name() {
    return cloud::computer_name().value_or(std::string(kHostNameFallback));
}

// The replacement swaps one byte for one byte, so it cannot change the length the cut works on.
// With a limit of 4, "abcé" (5 bytes) has the second byte of "é" at index 4; the cut steps back to
// 3 and leaves "abc".
std::string signed_text(std::string_view text, std::size_t max_bytes) {
    std::string out(text);
    for (char& c : out) {
        if (c == '|') c = '_';
    }
    if (out.size() <= max_bytes) return out;
    std::size_t cut = max_bytes;
    // Back over the continuation bytes (10xxxxxx) of a character the limit
    // falls inside.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    return out;
}

// The fields are joined without escaping, so pc_name and os must already have passed through
// signed_text: a "|" left in one would shift the fields after it.
std::string heartbeat_message(std::string_view device_id, std::uint64_t timestamp,
                              std::string_view nonce, std::string_view pc_name, std::string_view os,
                              std::string_view app_version) {
    return fmt::format("v1|{}|{}|{}|{}|{}|{}", device_id, timestamp, nonce, pc_name, os,
                       app_version);
}

util::Result<SignedHeartbeat> sign_heartbeat(const DeviceIdentity& identity,
                                             std::string_view pc_name, std::string_view os) {
    SignedHeartbeat heartbeat;
    heartbeat.timestamp = cloud::unix_now();
    std::optional<std::string> nonce = platform::random_uuid_v4();
    if (!nonce) return util::fail("the system's random source failed");
    heartbeat.nonce = std::move(*nonce);
    // The cleaned texts are stored first and the message is built from them, which keeps the
    // signature and the request body in agreement.
    heartbeat.pc_name = signed_text(pc_name, kMaxPcNameBytes);
    heartbeat.os = signed_text(os, kMaxOsBytes);
    heartbeat.app_version = std::string(cloud::kAppVersion);
    const std::string message =
        heartbeat_message(identity.device_id, heartbeat.timestamp, heartbeat.nonce,
                          heartbeat.pc_name, heartbeat.os, heartbeat.app_version);
    const auto signature = identity.key.sign(platform::as_bytes(message));
    if (!signature) return util::fail("the heartbeat could not be signed");
    heartbeat.signature_hex = to_hex(*signature);
    return heartbeat;
}

// Name and system come from the heartbeat, not from the raw inputs, which may differ from what was
// signed.
cloud::Body heartbeat_request(const DeviceIdentity& identity, const SignedHeartbeat& heartbeat) {
    return cloud::Body{{"app_version", heartbeat.app_version},
                       {"device_id", identity.device_id},
                       {"nonce", heartbeat.nonce},
                       {"os", heartbeat.os},
                       {"pc_name", heartbeat.pc_name},
                       {"public_key", identity.public_key_hex},
                       {"signature", heartbeat.signature_hex},
                       {"timestamp", heartbeat.timestamp}};
}

util::Status send_device_heartbeat() {
    TRY_ASSIGN(DeviceIdentity identity, load_or_create_device_identity());
    TRY_ASSIGN(SignedHeartbeat heartbeat,
               sign_heartbeat(identity, device_host_name(), kOperatingSystem));
    cloud::Request request{.method = http::Method::post,
                           .path = "/api/v2/app/device/heartbeat",
                           .headers = {cloud::content_json()},
                           .body = heartbeat_request(identity, heartbeat)};
    TRY_ASSIGN(cloud::Client client, cloud::Client::device());
    // Without a session or a long enough token the request still goes out, only without
    // authorization; the signature is in the body either way.
    if (std::optional<storage::DesktopSession> session = storage::load_session()) {
        if (session->api_token && session->api_token->size() >= kMinTokenBytes) {
            request.headers.push_back(cloud::bearer(*session->api_token));
        }
    }
    TRY_ASSIGN(cloud::Reply reply, client.send(request));
    if (reply.success()) return {};
    return util::fail(
        fmt::format("heartbeat status {} — {}", status_text(reply.status), reply.text()));
}

// Meant to be called once: each call starts a chain of its own over the same LoopState.
void spawn_device_heartbeat() {
#ifdef TESSAROND_TEST_BUILD
    if (const char* interval = std::getenv("TESSAROND_TEST_HEARTBEAT_INTERVAL_MS")) {
        // Text without a leading number gives 0, and like a negative value it leaves the current
        // pause in place.
        const long long ms = std::strtoll(interval, nullptr, 10);
        if (ms > 0) interval_ms().store(ms);
    }
#endif
    run_loop_step();
}

void spawn_confirm_heartbeat() {
    platform::spawn_blocking([] { (void)send_device_heartbeat(); });
}

#ifdef TESSAROND_TEST_BUILD
namespace testing {
// A pause already running keeps its length; the new one counts from the next scheduling.
void set_heartbeat_interval(std::chrono::milliseconds interval) {
    interval_ms().store(interval.count());
}

// Nothing resets stopped, so the loop stays ended for the process. The wait gives up the mutex,
// which the sending step needs to clear its flag; with no send under way it returns at once.
void stop_heartbeat_loop() {
    LoopState& loop = loop_state();
    std::unique_lock lock(loop.mutex);
    loop.stopped = true;
    loop.idle.wait(lock, [&] { return !loop.sending; });
}
}  // namespace testing
#endif

}  // namespace device_identity
