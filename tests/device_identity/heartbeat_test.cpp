// The device identity file and the signed heartbeat, checked by the fake
// service's own Ed25519: creation once, reuse, files that do not verify (and
// are never replaced), the signed texts, the authorisation rule, refusals,
// concurrent first heartbeats and the loop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "device_identity/device_identity.h"
#include "fake_service/fake_service.h"
#include "storage/storage.h"
#include "storage/storage_env.h"
#include "util/json.h"

namespace {

using fake_service::Json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Sends heartbeats to a fake service inside the test and compares what it received with the
// identity file on disk. A heartbeat first loads the identity, or creates it if there is none,
// then signs its texts and posts them; the tests read the result back through the service's
// heartbeats and request log. Storage folder, environment and service are set up by the Heartbeat
// fixture, so a test starts without an identity and with nothing received. The cases that fail
// before sending also check that file and log are untouched.
constexpr const char* kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

class Heartbeat : public storage_test::StorageEnvTest {
protected:
    void SetUp() override {
        // The base prepares the storage environment first; the fixed computer name then makes
        // pc_name predictable.
        StorageEnvTest::SetUp();
        ::setenv("COMPUTERNAME", "PC-de-Ana", 1);
    }
    void TearDown() override {
        ::unsetenv("COMPUTERNAME");
        StorageEnvTest::TearDown();
    }

    std::string identity_path() const { return data_dir() + "/device_identity.json"; }

    // Gives a folder a fixed text, so that the before and after comparison also works for the case
    // that puts a folder at the file's path.
    static std::string contents(const std::string& path) {
        if (std::filesystem::is_directory(path)) return "(a folder)";
        return storage_test::read_file(path);
    }

    // A file whose key is the given seed text, encrypted as the program does.
    void write_identity(const std::string& seed_hex, const std::string& public_key_hex) {
        // Encrypted with the storage's own key, so loading gets past decryption and the test
        // reaches the checks on the key itself.
        auto encrypted = storage::encrypt_local(seed_hex, "la clave del dispositivo");
        ASSERT_TRUE(encrypted);
        storage_test::write_file(identity_path(),
                                 util::json_pretty(Json{{"device_id", "d-1"},
                                                        {"private_key_enc", *encrypted},
                                                        {"public_key_hex", public_key_hex}}));
    }

    // A new service for each test, which is why the tests can expect exact numbers of heartbeats.
    fake_service::FakeService fake_;
};

// RFC 8032's first test key.
constexpr const char* kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public key that belongs to kSeed; written together, the two make an identity that loads.
constexpr const char* kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

TEST_F(Heartbeat, TheFirstCreatesTheIdentityAndTheNextOnesSendIt) {
    ASSERT_TRUE(device_identity::send_device_heartbeat());
    // Kept as text, to show after the second heartbeat that not a byte of the file has changed.
    const std::string first_file = storage_test::read_file(identity_path());
    EXPECT_EQ(storage_test::mode_of(identity_path()), 0600);
    auto file = util::parse_json(first_file);
    ASSERT_TRUE(file);
    std::vector<std::string> keys;
    for (const auto& [key, value] : file->items()) keys.push_back(key);
    EXPECT_THAT(keys, ::testing::ElementsAre("device_id", "private_key_enc", "public_key_hex"));
    // A random (version 4) UUID in lower case: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_THAT((*file)["device_id"].get<std::string>(), MatchesRegex(kUuid));
    EXPECT_THAT((*file)["private_key_enc"].get<std::string>(), StartsWith("v2dpapi:"));
    // An Ed25519 public key is 32 bytes, so 64 hex digits.
    EXPECT_THAT((*file)["public_key_hex"].get<std::string>(), MatchesRegex("[0-9a-f]{64}"));
    EXPECT_THAT(first_file, HasSubstr("\n  \"device_id\": "));

    ASSERT_TRUE(device_identity::send_device_heartbeat());
    EXPECT_EQ(storage_test::read_file(identity_path()), first_file) << "never rewritten";

    const Json seen = fake_.heartbeats();
    ASSERT_EQ(seen.size(), 2u);
    for (const Json& heartbeat : seen) {
        EXPECT_TRUE(heartbeat["verified"]) << heartbeat.dump();
        EXPECT_TRUE(heartbeat["fresh"]) << heartbeat.dump();
        EXPECT_FALSE(heartbeat["nonce_reused"]) << heartbeat.dump();
        EXPECT_EQ(heartbeat["device_id"], (*file)["device_id"]);
        EXPECT_EQ(heartbeat["public_key"], (*file)["public_key_hex"]);
        EXPECT_EQ(heartbeat["pc_name"], "PC-de-Ana");
        EXPECT_EQ(heartbeat["os"], "linux");
        // The version is spelled out here and again in the User-Agent, so both expectations change
        // together.
        EXPECT_EQ(heartbeat["app_version"], "0.1.6");
        EXPECT_EQ(heartbeat["user_agent"], "Tessarond-SQL-Device/0.1.6");
        // No session was saved in this test, so there is no token to send.
        EXPECT_TRUE(heartbeat["authorization"].is_null());
    }
    // Each heartbeat needs a nonce of its own, even from the same device moments later.
    EXPECT_NE(seen[0]["nonce"], seen[1]["nonce"]);

    const auto log = fake_.log_of("/api/v2/app/device/heartbeat");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0].header("Accept"));
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    auto body = util::parse_json(log[0].body);
    ASSERT_TRUE(body);
    std::vector<std::string> members;
    for (const auto& [key, value] : body->items()) members.push_back(key);
    EXPECT_THAT(members, ::testing::ElementsAre("app_version", "device_id", "nonce", "os",
                                                "pc_name", "public_key", "signature", "timestamp"));
    EXPECT_TRUE((*body)["timestamp"].is_number_integer());
    // The signature is 64 bytes, so 128 hex digits.
    EXPECT_THAT((*body)["signature"].get<std::string>(), MatchesRegex("[0-9a-f]{128}"));
}

TEST_F(Heartbeat, AnExistingKeyIsLoadedAsWritten) {
    // The blank and the line break around the seed must be ignored when the key is decoded.
    write_identity(std::string(" ") + kSeed + "\n", kPublic);
    auto identity = device_identity::load_or_create_device_identity();
    ASSERT_TRUE(identity) << identity.error().message();
    // The stored id is taken as it is, though "d-1" is not a UUID.
    EXPECT_EQ(identity->device_id, "d-1");
    EXPECT_EQ(identity->public_key_hex, kPublic);
    ASSERT_TRUE(device_identity::send_device_heartbeat());
    EXPECT_TRUE(fake_.heartbeats()[0]["verified"]);
}

TEST_F(Heartbeat, AFileThatDoesNotVerifyIsReportedAndNeverReplaced) {
    // Each case writes one broken file and names the exact error. The lengths come from the 64
    // digits of kSeed: 60 of them decode to 30 bytes, 63 are odd, and "zz" in front fails at
    // position 0.
    struct Case {
        const char* what;
        std::function<void()> write;
        std::string message;
    } cases[] = {
        {"public key in capitals",
         [&] {
             // The comparison is on the text, so the right key in capitals is still a mismatch.
             std::string upper = kPublic;
             for (char& c : upper) c = static_cast<char>(std::toupper(c));
             write_identity(kSeed, upper);
         },
         "device identity public key mismatch"},
        {"public key of another seed",
         [&] {
             // A well-formed seed whose public key is not kPublic, so only the comparison of the
             // two can fail.
             write_identity("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
                            kPublic);
         },
         "device identity public key mismatch"},
        {"30-byte key", [&] { write_identity(std::string(kSeed).substr(0, 60), kPublic); },
         "invalid signing key length"},
        {"odd hex", [&] { write_identity(std::string(kSeed).substr(1), kPublic); },
         "Odd number of digits"},
        {"not hex", [&] { write_identity("zz" + std::string(kSeed).substr(2), kPublic); },
         "Invalid character 'z' at position 0"},
        {"not a secret",
         [&] {
             // The line break falls between a member's name and its value, where JSON allows it,
             // so the file parses and the failure comes from decryption.
             storage_test::write_file(identity_path(), R"({"device_id": "d", "private_key_enc":
                 "v2dpapi:AAAA", "public_key_hex": "00"})");
         },
         "DPAPI CryptUnprotectData falló"},
        {"not JSON", [&] { storage_test::write_file(identity_path(), "{device"); },
         "parse device identity"},
        {"a key missing",
         [&] { storage_test::write_file(identity_path(), R"({"device_id": "d"})"); },
         "parse device identity"},
        {"a key repeated",
         [&] {
             // A repeated member is refused rather than letting one of the two values win.
             storage_test::write_file(identity_path(),
                                      R"({"device_id": "a", "device_id": "b",
                                          "private_key_enc": "x", "public_key_hex": "y"})");
         },
         "parse device identity"},
        {"a folder in its place", [&] { ASSERT_EQ(::mkdir(identity_path().c_str(), 0700), 0); },
         "read device identity"},
    };
    // The master key exists before the cases write their files.
    ASSERT_TRUE(storage::encrypt_local("warm-up", "la contraseña"));
    for (const Case& c : cases) {
        // Clears what the previous case left, file or folder; mkdir in the last case would fail on
        // an existing file.
        std::filesystem::remove_all(identity_path());
        c.write();
        // Taken after the write and compared after the attempt: a failed load must not repair the
        // file or put a new identity in its place.
        const std::string before = contents(identity_path());
        auto sent = device_identity::send_device_heartbeat();
        ASSERT_FALSE(sent) << c.what;
        EXPECT_EQ(sent.error().message(), c.message) << c.what;
        EXPECT_EQ(contents(identity_path()), before) << c.what;
    }
    // The identity is checked before any request, so none of the cases reached the service.
    EXPECT_TRUE(fake_.log().empty());
}

TEST_F(Heartbeat, SignedTextsAreCutOnCharacterBoundaries) {
    // Limits are in bytes, and a character that does not fit whole is dropped. "é" takes 2 bytes:
    // after 254 letters it would end at 256 and goes, after 253 it ends at 255 and stays. "€"
    // takes 3, so 63 + 3 passes 64 and 63 letters remain. Each bar becomes one underscore, which
    // leaves the length as it was.
    struct Case {
        std::string text;
        std::size_t limit;
        std::string signed_as;
    } cases[] = {
        {"a|b||c", 255, "a_b__c"},
        {std::string(254, 'a') + "é" + std::string(44, 'b'), 255, std::string(254, 'a')},
        {std::string(253, 'a') + "é" + std::string(45, 'b'), 255, std::string(253, 'a') + "é"},
        {std::string(63, 'o') + "€", 64, std::string(63, 'o')},
        {std::string(64, '|'), 64, std::string(64, '_')},
        {"linux", 64, "linux"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device_identity::signed_text(c.text, c.limit), c.signed_as) << c.text;
    }

    // The 300-byte name and the bars, as the service receives them.
    const std::string long_name = std::string(254, 'a') + "é" + std::string(44, 'b');
    // 254 letters, 2 bytes of "é" and 44 letters; it guards the count should the source encoding
    // change.
    ASSERT_EQ(long_name.size(), 300u);
    for (const std::string& name : {long_name, std::string("caja|de|Ana")}) {
        ::setenv("COMPUTERNAME", name.c_str(), 1);
        ASSERT_TRUE(device_identity::send_device_heartbeat());
    }
    const Json seen = fake_.heartbeats();
    ASSERT_EQ(seen.size(), 2u);
    // The name is sent already cut, at the 255-byte limit: the whole "é" is gone, not half of it.
    EXPECT_EQ(seen[0]["pc_name"], std::string(254, 'a'));
    EXPECT_EQ(seen[1]["pc_name"], "caja_de_Ana");
    EXPECT_TRUE(seen[0]["verified"]);
    EXPECT_TRUE(seen[1]["verified"]);
}

TEST_F(Heartbeat, OnlyAServiceTokenIsSent) {
    // The length decides: 20 characters are not sent, 21 are. A token held back does not stop the
    // heartbeat, which goes without authorisation.
    struct Case {
        std::optional<std::string> token;
        bool sent;
    } cases[] = {
        {std::nullopt, false},
        {std::string(20, 't'), false},
        {std::string(21, 't'), true},
    };
    for (const Case& c : cases) {
        // Removes the session of the previous case, so the outcome depends on this case's token
        // alone.
        storage::delete_session_file();
        if (c.token) {
            // Expires ten minutes ahead, so the session is still current when the heartbeat reads
            // it.
            ASSERT_TRUE(storage::save_session({*c.token, std::nullopt, cloud::unix_now() + 600}));
        }
        ASSERT_TRUE(device_identity::send_device_heartbeat());
    }
    const Json seen = fake_.heartbeats();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0]["authorization"].is_null());
    EXPECT_TRUE(seen[1]["authorization"].is_null());
    EXPECT_EQ(seen[2]["authorization"], "Bearer " + std::string(21, 't'));
}

TEST_F(Heartbeat, ARefusalIsAnErrorThatNamesTheStatus) {
    // A status outside success is quoted with its reason and body; 599 has no standard reason, so
    // only the number appears. The third case answers 200 but one byte over the size limit, which
    // is an error too, and the last has no answer at all.
    struct Case {
        Json fault;
        std::string message;  // the start of it
    } cases[] = {
        {{{"status", 401}, {"body", "token caducado"}},
         "heartbeat status 401 Unauthorized — token caducado"},
        {{{"status", 599}, {"body", ""}}, "heartbeat status 599 — "},
        {{{"status", 200}, {"huge_bytes", cloud::kMaxReplyBytes + 1}}, "the answer of"},
        {{{"reset", true}}, "error sending request"},
    };
    for (Case& c : cases) {
        // Clears the previous case's fault, so that only the one set below is in force.
        fake_.reset();
        // Added here to keep the table short, which is why the loop takes the cases by non-const
        // reference.
        c.fault["route"] = "POST /api/v2/app/device/heartbeat";
        fake_.fault(c.fault);
        auto sent = device_identity::send_device_heartbeat();
        ASSERT_FALSE(sent) << c.fault.dump();
        EXPECT_THAT(sent.error().message(), StartsWith(c.message));
    }
}

TEST_F(Heartbeat, ConcurrentFirstHeartbeatsMakeOneIdentity) {
    std::vector<std::future<util::Status>> sent;
    for (int i = 0; i < 6; ++i) {
        // The async policy gives each call a thread of its own; the default one may put the call
        // off until get(), and they would run one after another.
        sent.push_back(std::async(std::launch::async, device_identity::send_device_heartbeat));
    }
    for (auto& one : sent) EXPECT_TRUE(one.get());
    const Json seen = fake_.heartbeats();
    ASSERT_EQ(seen.size(), 6u);
    std::set<std::string> devices, keys;
    for (const Json& heartbeat : seen) {
        devices.insert(heartbeat["device_id"].get<std::string>());
        keys.insert(heartbeat["public_key"].get<std::string>());
        EXPECT_TRUE(heartbeat["verified"]);
    }
    // Six callers found no file, yet one identity must win and the others must use it, not send
    // one of their own.
    EXPECT_EQ(devices.size(), 1u);
    EXPECT_EQ(keys.size(), 1u);
    auto file = util::parse_json(storage_test::read_file(identity_path()));
    ASSERT_TRUE(file);
    // The identity that was sent is also the one left on disk for later runs.
    EXPECT_EQ((*file)["device_id"], *devices.begin());
}

TEST_F(Heartbeat, TheHostNameFallsBackToUnknown) {
    test_support::TempDir empty;
    // Copied into a string, because the setenv below may invalidate the pointer getenv returned.
    const std::string path = std::getenv("PATH");
    ::unsetenv("COMPUTERNAME");
    ::unsetenv("HOSTNAME");
    ::setenv("PATH", empty.path().c_str(), 1);
    // With both variables unset and PATH on an empty folder, nothing is left to supply a name.
    EXPECT_EQ(device_identity::device_host_name(), "Unknown");
    ::setenv("HOSTNAME", "srv01", 1);
    EXPECT_EQ(device_identity::device_host_name(), "srv01");
    ::unsetenv("HOSTNAME");
    ::setenv("PATH", path.c_str(), 1);
}

TEST_F(Heartbeat, TheLoopSendsAtOnceAndAgainAfterEachPause) {
    // Set before the loop starts, so that its first pause is already the short one.
    device_identity::testing::set_heartbeat_interval(std::chrono::milliseconds(50));
    device_identity::spawn_device_heartbeat();
    const Json seen = fake_.wait_for_heartbeats(3);
    // At least three, as the loop keeps sending while the test looks. With 50 ms pauses, three
    // take about 100 ms, since the first does not wait.
    ASSERT_GE(seen.size(), 3u);
    for (const Json& heartbeat : seen) {
        EXPECT_TRUE(heartbeat["verified"]);
        EXPECT_EQ(heartbeat["device_id"], seen[0]["device_id"]);
    }
    // Stopped before the fixture takes down the service and the storage folder that the loop uses.
    device_identity::testing::stop_heartbeat_loop();
}

}  // namespace
