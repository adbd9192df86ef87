// Where the master key of data protection is kept: in a real desktop keyring
// (gnome-keyring-daemon on a bus of the test's own) when one answers, in the
// 0600 file when none does. Every call runs in a child process, as the
// program would meet the keyring, and is bounded so that a hang fails.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "keyring_session.h"
#include "platform/crypto.h"
#include "support/build_dirs.h"
#include "support/files.h"

namespace {

using keyring_test::EnvChanges;
using keyring_test::Finished;
using keyring_test::KeyringSession;
using test_support::mode_of;
using test_support::read_file;
using test_support::TempDir;

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 15]);
    }
    return hex;
}

std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        found.push_back(text.substr(start, end - start));
    return found;
}

std::string describe(const Finished& done) {
    if (done.status == 124) return "the call did not finish (hung)";
    return "exit " + std::to_string(done.status) + ": " + done.err;
}

// The helper program beside this test program.
std::string protect_tool() { return (test_support::binary_dir() / TSQ_PROTECT_TOOL).string(); }

// One protect or unprotect in a process of its own; the answer in hex.
Finished call(std::string_view op, std::string_view input, const EnvChanges& env) {
    return keyring_test::run_bounded({protect_tool(), std::string(op), to_hex(input)}, env);
}

std::string key_path(const std::string& data_home) {
    return data_home + "/tessarond-sql/keyring/master.key";
}

// Opens a blob with a key read from outside the program: tells which key a
// secret is really under.
bool opens_with(const std::string& key, const std::string& blob_hex, std::string_view plain) {
    const std::string blob = from_hex(blob_hex);
    if (key.size() != platform::kAesGcmKeySize || blob.size() < 1 + 12 + 16) return false;
    auto bytes = [](const std::string& s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    std::vector<std::uint8_t> out(blob.size() - 1 - 12 - 16);
    const bool opened = platform::aes_gcm_open(
        platform::AesGcmKey(bytes(key).first<platform::kAesGcmKeySize>()),
        platform::AesGcmNonce(bytes(blob).subspan(1).first<platform::kAesGcmNonceSize>()),
        bytes(blob).first(1), bytes(blob).subspan(13), out);
    return opened && std::string(out.begin(), out.end()) == plain;
}

// The master key as another client of the keyring reads it; empty when none.
std::string keyring_key(const KeyringSession& session) {
    auto done = session.secret_tool({"lookup", "application", "tessarond-sql"});
    return done.status == 0 ? done.out : std::string();
}

int keyring_items(const KeyringSession& session) {
    auto done = session.secret_tool({"search", "--all", "application", "tessarond-sql"});
    int items = 0;
    for (std::size_t at = done.out.find("[/"); at != std::string::npos;
         at = done.out.find("[/", at + 1)) {
        if (at == 0 || done.out[at - 1] == '\n') ++items;
    }
    return items;
}

void write_private_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), 0600);
}

// Environment of a call that finds no session bus at all.
EnvChanges without_bus(const std::string& data_home) {
    return {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}, {"XDG_DATA_HOME", data_home}};
}

TEST(Keyring, KeyLivesInTheKeyringWhenTheServiceAnswers) {
    KeyringSession session;
    std::string why;
    ASSERT_TRUE(session.start(KeyringSession::Keyring::unlocked, why)) << why;
    TempDir data;
    const auto env = session.env(data.path());

    Finished first = call("protect", "uno", env);
    ASSERT_EQ(first.status, 0) << describe(first);
    const std::string key = keyring_key(session);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_TRUE(opens_with(key, trimmed(first.out), "uno"));
    EXPECT_FALSE(test_support::mode_of(key_path(data.path())) >= 0) << "the key is left on disk";

    // A later program finds the same key and never makes another.
    Finished second = call("protect", "dos", env);
    ASSERT_EQ(second.status, 0) << describe(second);
    EXPECT_TRUE(opens_with(key, trimmed(second.out), "dos"));
    EXPECT_EQ(keyring_key(session), key);
    EXPECT_EQ(keyring_items(session), 1);
    Finished opened = call("unprotect", from_hex(trimmed(first.out)), env);
    ASSERT_EQ(opened.status, 0) << describe(opened);
    EXPECT_EQ(from_hex(trimmed(opened.out)), "uno");

    // The key is nowhere but the keyring: without it the secret stays shut.
    Finished shut = call("unprotect", from_hex(trimmed(first.out)), without_bus(data.path()));
    EXPECT_EQ(shut.status, 1) << describe(shut);
}

TEST(Keyring, KeyInTheFileMovesIntoTheKeyringAndOldSecretsStayReadable) {
    KeyringSession session;
    std::string why;
    ASSERT_TRUE(session.start(KeyringSession::Keyring::unlocked, why)) << why;

    // Whichever call first meets the keyring moves the key.
    for (const std::string_view first_call : {"unprotect", "protect"}) {
        SCOPED_TRACE(first_call);
        TempDir data;
        Finished before = call("protect", "guardado antes", without_bus(data.path()));
        ASSERT_EQ(before.status, 0) << describe(before);
        const std::string file_key = read_file(key_path(data.path()));
        ASSERT_EQ(file_key.size(), 32u);
        const std::string old_blob = trimmed(before.out);

        const auto env = session.env(data.path());
        Finished met = first_call == "protect" ? call("protect", "nuevo", env)
                                               : call("unprotect", from_hex(old_blob), env);
        ASSERT_EQ(met.status, 0) << describe(met);
        EXPECT_EQ(keyring_key(session), file_key);
        EXPECT_EQ(mode_of(key_path(data.path())), -1) << "the file is kept after the move";

        Finished opened = call("unprotect", from_hex(old_blob), env);
        ASSERT_EQ(opened.status, 0) << describe(opened);
        EXPECT_EQ(from_hex(trimmed(opened.out)), "guardado antes");
        Finished later = call("protect", "después", env);
        ASSERT_EQ(later.status, 0) << describe(later);
        EXPECT_TRUE(opens_with(file_key, trimmed(later.out), "después"));

        // A move cut short after the keyring took the key leaves the file
        // behind; the next call finds the same key in both and finishes it.
        write_private_file(key_path(data.path()), file_key);
        Finished finished = call("unprotect", from_hex(old_blob), env);
        ASSERT_EQ(finished.status, 0) << describe(finished);
        EXPECT_EQ(mode_of(key_path(data.path())), -1);
        EXPECT_EQ(keyring_key(session), file_key);

        // The next data home starts from the same keyring item.
        Finished cleared = session.secret_tool({"clear", "application", "tessarond-sql"});
        ASSERT_EQ(cleared.status, 0) << describe(cleared);
    }
}

TEST(Keyring, KeyMadeWhileNoBusAnsweredIsKeptBesideTheKeyringsKey) {
    KeyringSession session;
    std::string why;
    ASSERT_TRUE(session.start(KeyringSession::Keyring::unlocked, why)) << why;
    TempDir data;
    const auto env = session.env(data.path());

    Finished in_keyring = call("protect", "con el llavero", env);
    ASSERT_EQ(in_keyring.status, 0) << describe(in_keyring);
    const std::string key = keyring_key(session);
    ASSERT_EQ(key.size(), 32u);

    // A session without a bus (a remote shell) cannot reach that key and
    // makes one of its own in the file.
    Finished in_file = call("protect", "sin llavero", without_bus(data.path()));
    ASSERT_EQ(in_file.status, 0) << describe(in_file);
    const std::string file_key = read_file(key_path(data.path()));
    ASSERT_EQ(file_key.size(), 32u);
    ASSERT_NE(file_key, key);

    // Back with the keyring, both secrets open; neither key replaces the other.
    for (const auto& [blob, plain] :
         {std::pair{trimmed(in_keyring.out), std::string("con el llavero")},
          std::pair{trimmed(in_file.out), std::string("sin llavero")}}) {
        Finished opened = call("unprotect", from_hex(blob), env);
        ASSERT_EQ(opened.status, 0) << plain << ": " << describe(opened);
        EXPECT_EQ(from_hex(trimmed(opened.out)), plain);
    }
    Finished next = call("protect", "otra vez", env);
    ASSERT_EQ(next.status, 0) << describe(next);
    EXPECT_TRUE(opens_with(key, trimmed(next.out), "otra vez"));
    EXPECT_EQ(keyring_key(session), key);
    EXPECT_EQ(read_file(key_path(data.path())), file_key);
}

TEST(Keyring, WithoutAnAnsweringKeyringTheFileHoldsTheKey) {
    struct Situation {
        std::string name;
        std::optional<KeyringSession::Keyring> keyring;  // nothing: no bus started
        // Changes the environment or the keyring before the call.
        std::function<bool(KeyringSession&, EnvChanges&, std::string& why)> prepare;
    };
    const auto nothing = [](KeyringSession&, EnvChanges&, std::string&) { return true; };
    TempDir scratch;
    const std::vector<Situation> situations = {
        {"no bus named anywhere", std::nullopt,
         [&](KeyringSession&, EnvChanges& env, std::string&) {
             env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
             env["XDG_RUNTIME_DIR"] = scratch.path();
             env["DISPLAY"] = std::nullopt;
             return true;
         }},
        {"the bus is disabled", std::nullopt,
         [](KeyringSession&, EnvChanges& env, std::string&) {
             env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
             return true;
         }},
        {"nobody listens at the bus address", std::nullopt,
         [&](KeyringSession&, EnvChanges& env, std::string&) {
             env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + scratch / "no-bus";
             return true;
         }},
        {"a bus without a keyring", KeyringSession::Keyring::none, nothing},
        {"a keyring without a default collection", KeyringSession::Keyring::fresh, nothing},
        {"a locked keyring", KeyringSession::Keyring::unlocked,
         [](KeyringSession& session, EnvChanges&, std::string& why) {
             return session.lock_login(why);
         }},
        {"a keyring that never answers", KeyringSession::Keyring::unlocked,
         [](KeyringSession& session, EnvChanges&, std::string& why) {
             return session.pause_keyring(why);
         }},
        {"a locked keyring that holds the key", KeyringSession::Keyring::unlocked,
         [](KeyringSession& session, EnvChanges& env, std::string& why) {
             Finished stored = call("protect", "antes", env);
             if (stored.status != 0 || keyring_key(session).size() != 32) {
                 why = "the key did not reach the keyring: " + describe(stored);
                 return false;
             }
             return session.lock_login(why);
         }},
    };

    for (const Situation& situation : situations) {
        SCOPED_TRACE(situation.name);
        KeyringSession session;
        std::string why;
        TempDir data;
        EnvChanges env = without_bus(data.path());
        if (situation.keyring) {
            ASSERT_TRUE(session.start(*situation.keyring, why)) << why;
            env = session.env(data.path());
        }
        ASSERT_TRUE(situation.prepare(session, env, why)) << why;
        if (situation.keyring) {
            ASSERT_TRUE(session.watch_bus(why)) << why;
        }

        Finished sealed = call("protect", "secreto", env);
        ASSERT_EQ(sealed.status, 0) << describe(sealed);
        const std::string file_key = read_file(key_path(data.path()));
        EXPECT_EQ(file_key.size(), 32u);
        EXPECT_EQ(mode_of(key_path(data.path())), 0600);
        EXPECT_TRUE(opens_with(file_key, trimmed(sealed.out), "secreto"));

        Finished opened = call("unprotect", from_hex(trimmed(sealed.out)), env);
        ASSERT_EQ(opened.status, 0) << describe(opened);
        EXPECT_EQ(from_hex(trimmed(opened.out)), "secreto");
        EXPECT_EQ(read_file(key_path(data.path())), file_key);
        // A prompt is a dialog waiting for a person: never asked for.
        if (situation.keyring) {
            EXPECT_EQ(session.prompts_shown(), 0);
        }
    }
}

TEST(Keyring, ProgramsStartingAtOnceAgreeOnOneKey) {
    constexpr int kPrograms = 8;
    constexpr int kThreadsEach = 4;
    KeyringSession session;
    std::string why;
    ASSERT_TRUE(session.start(KeyringSession::Keyring::unlocked, why)) << why;

    // With no key anywhere yet, and with a key waiting in the file to be moved.
    for (const bool key_in_file : {false, true}) {
        SCOPED_TRACE(key_in_file ? "key in the file" : "no key yet");
        TempDir data;
        std::string file_key;
        if (key_in_file) {
            Finished made = call("protect", "primero", without_bus(data.path()));
            ASSERT_EQ(made.status, 0) << describe(made);
            file_key = read_file(key_path(data.path()));
            ASSERT_EQ(file_key.size(), 32u);
        }

        // Each program waits on the same pipe and all start when it closes;
        // each makes its call on several threads at once.
        int go[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        std::vector<keyring_test::Child> children;
        for (int i = 0; i < kPrograms; ++i) {
            auto child = keyring_test::start_child(
                {"timeout", keyring_test::kChildLimitSeconds, protect_tool(), "protect",
                 to_hex("programa " + std::to_string(i)), std::to_string(kThreadsEach)},
                session.env(data.path()), go[0]);
            ASSERT_TRUE(child) << "cannot start the tool";
            children.push_back(*child);
        }
        ::close(go[0]);
        ::close(go[1]);
        std::vector<std::vector<std::string>> blobs;
        for (auto& child : children) {
            Finished done = keyring_test::finish_child(child);
            EXPECT_EQ(done.status, 0) << describe(done);
            blobs.push_back(lines(done.out));
        }

        const std::string key = keyring_key(session);
        ASSERT_EQ(key.size(), 32u);
        if (key_in_file) {
            EXPECT_EQ(key, file_key);
        }
        EXPECT_EQ(keyring_items(session), 1);
        EXPECT_EQ(mode_of(key_path(data.path())), -1);
        for (int i = 0; i < kPrograms; ++i) {
            ASSERT_EQ(blobs[i].size(), static_cast<std::size_t>(kThreadsEach)) << i;
            for (const std::string& blob : blobs[i])
                EXPECT_TRUE(opens_with(key, blob, "programa " + std::to_string(i))) << i;
        }

        Finished cleared = session.secret_tool({"clear", "application", "tessarond-sql"});
        ASSERT_EQ(cleared.status, 0) << describe(cleared);
    }
}

}  // namespace
