/*
 * Runs the storage layer on real files in a test environment's folders: the connection list, the
 * saved session, the device identity and the key file. Tests write a file by hand or through a
 * save, load it back, then check the returned value together with the bytes, mode or inode left on
 * disk. That pairing matters because a load may itself rewrite the file, when it moves an old or
 * plain secret into the current form, and must leave it alone in other cases. Damaged input is
 * covered as closely as good input: what is refused, with which message, and that the bytes stay.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "storage/storage.h"
#include "storage_env.h"
#include "support/build_dirs.h"
#include "util/json.h"

namespace {

using storage::StoredConnection;
using storage_test::file_exists;
using storage_test::inode_of;
using storage_test::mode_of;
using storage_test::read_file;
using storage_test::write_file;
using test_support::folder_entries;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A fixed value in the older form. encrypt_local produces the v2dpapi form in these tests, so an
// old value has to be given as a constant; the tests expect it to open as "secreto".
const std::string kLegacySecreto = "v1aes:AAECAwQFBgcICQoLXoDYDrxsvZuOAAj4MJ7fAow5ILzH9P0=";

// Two records that differ where the layout could go wrong: optional fields set and unset, quotes,
// a tab, a control character, a slash, non-ASCII text, port 0 and an empty user. They are built
// anew on each call, so a test may change its copy freely.
std::vector<StoredConnection> layout_records() {
    StoredConnection a;
    a.id = "a1";
    a.name = "Producción \"main\"";
    a.host = "db.example.com";
    a.port = 3306;
    a.user = "root";
    // Carries the prefix of the current form, so a load has nothing to migrate and returns the
    // record unchanged.
    a.password_enc = "v2dpapi:AAAA";
    a.database = "ventas";
    a.color = "blue";
    a.favorite = true;
    a.created_at = "1700000000";
    StoredConnection b;
    b.id = "b2";
    b.name = "tab\there ctl\x01 slash/";
    b.host = "/home/u/ñ.db";
    b.port = 0;
    b.user = "";
    b.password_enc = "v2dpapi:BBBB";
    b.db_type = "sqlite";
    b.favorite = false;
    b.created_at = "1700000001";
    return {a, b};
}

// Holds the eight fields a record cannot do without; the five left out are those with a default or
// an empty value. `extra` goes in just before the closing brace and must bring its own leading
// comma, as in `,"id":"y"`.
std::string record_text(std::string_view extra = "") {
    return "{\"id\":\"x\",\"name\":\"n\",\"host\":\"h\",\"port\":1,\"user\":\"u\",\"password_enc\":"
           "\"v2dpapi:AAAA\","
           "\"favorite\":false,\"created_at\":\"1\"" +
           std::string(extra) + "}";
}

class SavedConnections : public storage_test::StorageEnvTest {};

TEST_F(SavedConnections, FolderFollowsXdgConfigHome) {
    EXPECT_EQ(storage::data_folder().string(), data_dir());
    EXPECT_EQ(storage::connections_file_path().string(), connections_path());
    EXPECT_EQ(storage::session_file_path().string(), session_path());
    EXPECT_EQ(storage::device_identity_file_path().string(), data_dir() + "/device_identity.json");

    // A relative value is not an XDG folder: the home's .config is used.
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    ::setenv("HOME", home_.path().c_str(), 1);
    EXPECT_EQ(storage::data_folder().string(), home_ / ".config/TessarondSQL");
    ::unsetenv("XDG_CONFIG_HOME");
    // An unset variable leads to the same folder as a relative one.
    EXPECT_EQ(storage::data_folder().string(), home_ / ".config/TessarondSQL");
}

TEST_F(SavedConnections, FirstStartCreatesPrivateFolderWithEmptyList) {
    ASSERT_TRUE(storage::ensure_connections_file());
    EXPECT_EQ(read_file(connections_path()), "[]");
    // Connection data lies in this folder, so it is open to its owner alone.
    EXPECT_EQ(mode_of(data_dir()), 0700);
    auto list = storage::load_connections();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());

    // A later start neither reads nor touches what is there.
    write_file(connections_path(), "not json at all");
    // Only the presence of the file counts here. If this step parsed or rewrote it, a damaged list
    // would be lost at program start.
    ASSERT_TRUE(storage::ensure_connections_file());
    EXPECT_EQ(read_file(connections_path()), "not json at all");
}

TEST_F(SavedConnections, MissingFileIsAnEmptyList) {
    auto list = storage::load_connections();
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_TRUE(list->empty());
    // Loading reports an empty list without creating the file; that is left to the first start or
    // a save.
    EXPECT_FALSE(file_exists(connections_path()));
}

TEST_F(SavedConnections, LayoutIsByteExact) {
    ASSERT_TRUE(storage::save_connections(layout_records()));
    // The expected bytes are a file in the source tree, so any change of key order, indentation or
    // escaping in the writer shows up as a difference.
    const std::string fixture = read_file(
        (test_support::source_dir() / "tests/storage/fixtures/connections_layout.json").string());
    ASSERT_FALSE(fixture.empty());
    EXPECT_EQ(read_file(connections_path()), fixture);
    EXPECT_EQ(mode_of(connections_path()), 0600);

    auto loaded = storage::load_connections();
    ASSERT_TRUE(loaded) << loaded.error().message();
    // Equality after the round trip shows that the escaped characters and the unset optional
    // fields survive, not just that the text looks right.
    EXPECT_EQ(*loaded, layout_records());

    ASSERT_TRUE(storage::save_connections({}));
    EXPECT_EQ(read_file(connections_path()), "[]");
}

TEST_F(SavedConnections, RecordReadsInObjectAndArrayForm) {
    const StoredConnection expected = layout_records()[0];
    util::Json object = storage::stored_connection_json(expected);
    util::Json array = util::Json::array();
    // The array form has no keys, so position decides. It is made from the object's values in the
    // order the writer gives them, which ties the reader's positions to the writer's field order.
    for (const auto& [key, value] : object.items()) array.push_back(value);
    ASSERT_EQ(array.size(), 13u);

    // Keys in any order, unknown keys skipped.
    util::Json shuffled = util::Json::object();
    // Put in first so that it leads the object; the loop below assigns the same key again, which
    // changes its value but not its place.
    shuffled["created_at"] = object["created_at"];
    // Not a field of the record, so the reader has to pass over it.
    shuffled["is_connected"] = true;
    for (const auto& [key, value] : object.items()) shuffled[key] = value;

    for (const util::Json& form : {object, array, shuffled}) {
        auto read = storage::read_stored_connection(form);
        ASSERT_TRUE(read) << form.dump() << ": " << read.error().message();
        EXPECT_EQ(*read, expected);
    }
}

TEST_F(SavedConnections, DefaultsOfMissingTypeLibraryAndSslMode) {
    // The bare record leaves out exactly the five fields checked below.
    write_file(connections_path(), "[" + record_text() + "]");
    auto list = storage::load_connections();
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].db_type, "mysql");
    EXPECT_EQ((*list)[0].mysql_client_lib, "libmariadb");
    EXPECT_EQ((*list)[0].pg_ssl_mode, "prefer");
    EXPECT_EQ((*list)[0].database, std::nullopt);
    EXPECT_EQ((*list)[0].color, std::nullopt);
}

// A file that exists but is not a valid list fails loudly and stays byte
// for byte as it was: it may hold the user's only copy of the connections.
TEST_F(SavedConnections, UnreadableFileFailsAndIsKept) {
    struct Case {
        std::string content;
        // Left empty for text that is not JSON at all; then just the start of the message, with
        // the file's path, is checked.
        std::string detail;
    };
    // The array form with its last position, created_at, missing: 12 values where 13 are needed.
    std::string twelve =
        "[\"x\",\"n\",\"h\",1,\"u\",\"p\",null,\"mysql\",\"libmariadb\",\"prefer\",null,false]";
    // Each entry breaks one rule. A missing favorite has no default, and 70000 does not fit a
    // 16-bit port, whose largest value is 65535. A db_type of null is refused although a missing
    // one gets a default. A key given twice is an error and not a silent choice, and one bad
    // element fails the whole list, even after a good record.
    const Case cases[] = {
        {"{}", "invalid type: map, expected a sequence"},
        {"[{\"id\":\"x\",\"name\":\"n\",\"host\":\"h\",\"port\":1,\"user\":\"u\",\"password_enc\":"
         "\"\",\"created_at\":\"1\"}]",
         "missing field `favorite`"},
        {"[{\"id\":\"x\",\"name\":\"n\",\"host\":\"h\",\"port\":70000,\"user\":\"u\",\"password_"
         "enc\":\"\","
         "\"favorite\":false,\"created_at\":\"1\"}]",
         "invalid value: integer `70000`, expected u16"},
        {"[" + record_text(",\"id\":\"y\"") + "]", "duplicate field `id`"},
        {"[" + record_text(",\"db_type\":null") + "]", "invalid type: null, expected a string"},
        {"[" + twelve + "]",
         "invalid length 12, expected struct StoredConnection with 13 elements"},
        {"[" + record_text() + ", 5]",
         "invalid type: integer `5`, expected struct StoredConnection"},
        {"[] x", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        write_file(connections_path(), c.content);
        auto list = storage::load_connections();
        ASSERT_FALSE(list) << c.content;
        EXPECT_THAT(list.error().message(),
                    StartsWith("No se pudo leer " + connections_path() + ": "))
            << c.content;
        if (!c.detail.empty()) {
            EXPECT_THAT(list.error().message(), HasSubstr(c.detail)) << c.content;
        }
        EXPECT_EQ(read_file(connections_path()), c.content);
    }
}

TEST_F(SavedConnections, UnreadableFileIsMovedAsideBeforeTheFirstWrite) {
    write_file(connections_path(), "{\"damaged\": true}");
    const std::string valid = layout_records()[0].id;
    auto changed =
        storage::update_connections([](std::vector<StoredConnection>& list) -> util::Status {
            // The change works on an empty list, since nothing could be read from the damaged
            // file.
            EXPECT_TRUE(list.empty());
            list.push_back(layout_records()[0]);
            return {};
        });
    ASSERT_TRUE(changed) << changed.error().message();

    std::vector<std::string> aside;
    for (const std::string& name : folder_entries(data_dir())) {
        // The rest of the name is not fixed, so the file is found by its prefix. There must be
        // exactly one, holding the old bytes.
        if (name.starts_with("connections.json.unreadable-")) aside.push_back(name);
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(data_dir() + "/" + aside[0]), "{\"damaged\": true}");
    auto list = storage::load_connections();
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].id, valid);
}

TEST_F(SavedConnections, FailedChangeWritesNothing) {
    // The content is not a valid list, which makes this the counterpart of the test above: when
    // the change itself fails, the damaged file is neither replaced nor moved aside.
    write_file(connections_path(), "{}");
    auto changed = storage::update_connections(
        [](std::vector<StoredConnection>&) -> util::Status { return util::fail("no"); });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message(), "no");
    EXPECT_EQ(read_file(connections_path()), "{}");
    EXPECT_EQ(folder_entries(data_dir()).size(), 2u);  // the file and the lock file
}

TEST_F(SavedConnections, UnknownKeyIsDroppedByTheNextSave) {
    write_file(connections_path(), "[" + record_text(",\"legacy_flag\":[1,{\"a\":2}]") + "]");
    // The change does nothing, yet success alone leads to a save. The file is written again from
    // the parsed records, and those have no place for the unknown key.
    ASSERT_TRUE(storage::update_connections([](auto&) -> util::Status { return {}; }));
    EXPECT_EQ(read_file(connections_path()).find("legacy_flag"), std::string::npos);
}

TEST_F(SavedConnections, LegacyPasswordsAreMigratedOnceAndTheFileSavedWhole) {
    // The second argument names the secret in the text of a failure; it is not part of the value.
    auto current = storage::encrypt_local("actual", "la contraseña");
    ASSERT_TRUE(current);
    // Has the prefix of the older form but cannot be opened, so migration has to leave it as it is
    // and still deal with the others.
    const std::string undecryptable = "v1aes:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    std::vector<StoredConnection> list = layout_records();
    list[0].password_enc = kLegacySecreto;
    list[1].password_enc = *current;
    StoredConnection third = layout_records()[0];
    third.id = "c3";
    third.password_enc = undecryptable;
    list.push_back(third);
    ASSERT_TRUE(storage::save_connections(list));
    // A save puts a new file in place of the old one, so a changed inode shows a write and an
    // equal one shows that none took place.
    const ino_t before = inode_of(connections_path());

    auto first = storage::load_connections();
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_NE(inode_of(connections_path()), before);
    ASSERT_EQ(first->size(), 3u);
    EXPECT_THAT((*first)[0].password_enc, StartsWith("v2dpapi:"));
    EXPECT_EQ(storage::decrypt_local((*first)[0].password_enc).value_or("<failed>"), "secreto");
    // A value already in the current form is kept byte for byte and not encrypted again.
    EXPECT_EQ((*first)[1].password_enc, *current);
    EXPECT_EQ((*first)[2].password_enc, undecryptable);

    // The file holds exactly the migrated list, every other field as it was.
    std::vector<StoredConnection> expected = list;
    // The new encrypted text cannot be known beforehand, so it is taken from the result; it was
    // checked above by decrypting it. Everything else must equal the list that was saved.
    expected[0].password_enc = (*first)[0].password_enc;
    EXPECT_EQ(*first, expected);
    auto reread = storage::load_connections();
    ASSERT_TRUE(reread);
    EXPECT_EQ(*reread, expected);
    EXPECT_EQ(read_file(connections_path()).find(kLegacySecreto), std::string::npos);

    // Only an undecryptable value is left: nothing more is written.
    const ino_t migrated = inode_of(connections_path());
    ASSERT_TRUE(storage::load_connections());
    // If the value that cannot be opened counted as pending work, every load would write the file
    // again.
    EXPECT_EQ(inode_of(connections_path()), migrated);
}

TEST_F(SavedConnections, RemoveTakesEveryRecordOfTheId) {
    std::vector<StoredConnection> list = layout_records();
    // A second record with id "a1", so removal must not end at the first match.
    list.push_back(layout_records()[0]);
    storage::remove_stored_connection(list, "a1");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "b2");
    // Ids are compared exactly: neither another case nor a trailing blank matches, and an id that
    // is not found leaves the list as it was.
    storage::remove_stored_connection(list, "A1");
    storage::remove_stored_connection(list, "b2 ");
    EXPECT_EQ(list.size(), 1u);
}

// Threads of one program each add their own record; the lock makes every
// read-modify-write see the previous one's result.
TEST_F(SavedConnections, ConcurrentChangesLoseNothing) {
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Captures t by value, because the loop goes on changing its own variable while the thread
        // runs.
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                StoredConnection record = layout_records()[0];
                // Thread and round together make each id unique, for example "3-7".
                record.id = std::to_string(t) + "-" + std::to_string(i);
                auto changed = storage::update_connections(
                    [&](std::vector<StoredConnection>& list) -> util::Status {
                        list.push_back(record);
                        return {};
                    });
                EXPECT_TRUE(changed);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    auto list = storage::load_connections();
    ASSERT_TRUE(list);
    // 8 threads with 10 records each give 80. Two changes that read the same old list would lose
    // one record and end below that.
    EXPECT_EQ(list->size(), static_cast<std::size_t>(kThreads * kEach));
    // No temporary file is left behind.
    for (const std::string& name : folder_entries(data_dir()))
        EXPECT_THAT(name, ::testing::Not(HasSubstr(".tmp-")));
}

class SavedSession : public storage_test::StorageEnvTest {
protected:
    // Whole seconds since the epoch, the unit of expires_at.
    static std::uint64_t now() { return static_cast<std::uint64_t>(::time(nullptr)); }
};

TEST_F(SavedSession, SaveAndLoadRoundTrip) {
    // A mix of set and unset optional fields, with non-ASCII text in the name, so the round trip
    // covers each kind.
    storage::CachedProfile profile{"u1",         "ana@example.com", "Ana Núñez",
                                   std::nullopt, "av.png",          true};
    storage::DesktopSession session{std::string("tok en"), profile, now() + 3600};
    ASSERT_TRUE(storage::save_session(session));
    EXPECT_EQ(mode_of(session_path()), 0600);

    const std::string text = read_file(session_path());
    // Neither the token nor the profile may appear in readable form anywhere in the file.
    EXPECT_EQ(text.find("tok en"), std::string::npos);
    EXPECT_EQ(text.find("ana@example.com"), std::string::npos);
    auto parsed = util::parse_json(text);
    ASSERT_TRUE(parsed);
    // Formatting the parsed content again gives the same text, so the file is in the pretty form
    // to its last byte.
    EXPECT_EQ(util::json_pretty(*parsed), text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"api_token", "api_token_enc", "profile_enc",
                                              "expires_at"}));
    // The key for a plain token is still written but holds null; the token itself goes into
    // api_token_enc.
    EXPECT_TRUE((*parsed)["api_token"].is_null());

    auto loaded = storage::load_session();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, session);
}

TEST_F(SavedSession, BlankTokenAndNoProfileAreWrittenAsNull) {
    // The clock is read once: the file holds the value it was given.
    const std::uint64_t expires_at = now() + 60;
    ASSERT_TRUE(storage::save_session({std::string("   "), std::nullopt, expires_at}));
    // A token made of blanks is treated as no token: it is not encrypted, and both token keys hold
    // null.
    EXPECT_EQ(read_file(session_path()),
              "{\n  \"api_token\": null,\n  \"api_token_enc\": null,\n  \"profile_enc\": null,\n  "
              "\"expires_at\": " +
                  std::to_string(expires_at) + "\n}");
}

TEST_F(SavedSession, ValidOnlyBeforeExpiry) {
    const std::uint64_t t = now();
    struct Case {
        std::string content;
        bool valid;
    };
    // Expiry is strict: a session that expires at t is over at t. A session without a token can
    // still be valid, as the four-element array shows. In the entry with two expires_at keys the
    // first lies in the future, so a reader that took the first would accept it; the duplicate has
    // to be refused. The 100 seconds leave room for a slow run.
    const Case cases[] = {
        {"{\"api_token\":\"t\",\"expires_at\":" + std::to_string(t) + "}", false},
        {"{\"api_token\":\"t\"}", false},
        {"{\"api_token\":\"t\",\"expires_at\":" + std::to_string(t + 100) + "}", true},
        {"[null,null,null," + std::to_string(t + 100) + "]", true},
        {"[]", false},
        {"[null,null,null,1,5]", false},
        {"{\"expires_at\":" + std::to_string(t + 100) + ",\"expires_at\":1}", false},
        {"{\"expires_at\":-1}", false},
    };
    for (const Case& c : cases) {
        write_file(session_path(), c.content);
        EXPECT_EQ(storage::load_session().has_value(), c.valid) << c.content;
    }
}

// The load has two effects: it returns the plain token and rewrites the file, so that the readable
// copy is gone after the first use.
TEST_F(SavedSession, PlainTokenIsMovedIntoTheCurrentForm) {
    write_file(session_path(),
               "{\"api_token\":\"plano\",\"expires_at\":" + std::to_string(now() + 100) + "}");
    auto loaded = storage::load_session();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->api_token, "plano");
    auto parsed = util::parse_json(read_file(session_path()));
    ASSERT_TRUE(parsed);
    EXPECT_TRUE((*parsed)["api_token"].is_null());
    ASSERT_TRUE((*parsed)["api_token_enc"].is_string());
    EXPECT_THAT((*parsed)["api_token_enc"].get<std::string>(), StartsWith("v2dpapi:"));
    EXPECT_EQ(
        storage::decrypt_local((*parsed)["api_token_enc"].get<std::string>()).value_or("<failed>"),
        "plano");
}

TEST_F(SavedSession, LegacyTokenIsRewrittenWithTheProfile) {
    auto profile_enc = storage::encrypt_local(
        "{\"user_id\":\"u\",\"user_email\":\"e\",\"user_name\":\"n\"}", "la sesión");
    ASSERT_TRUE(profile_enc);
    // An older token beside a profile already in the current form: rewriting the one must not lose
    // the other.
    write_file(session_path(), "{\"api_token_enc\":\"" + kLegacySecreto + "\",\"profile_enc\":\"" +
                                   *profile_enc +
                                   "\",\"expires_at\":" + std::to_string(now() + 100) + "}");
    auto loaded = storage::load_session();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->api_token, "secreto");
    ASSERT_TRUE(loaded->profile);
    EXPECT_EQ(loaded->profile->user_id, "u");
    // The stored profile has no discord_linked, and a missing one reads as false.
    EXPECT_FALSE(loaded->profile->discord_linked);
    EXPECT_EQ(read_file(session_path()).find(kLegacySecreto), std::string::npos);
    // A second load reads the rewritten file and must give the same session.
    EXPECT_EQ(storage::load_session(), loaded);
}

TEST_F(SavedSession, UndecryptableCurrentTokenGivesSessionWithoutTokenAndNoRewrite) {
    // Makes sure a key exists, so that the failure below comes from the value and not from the
    // lack of a key.
    ASSERT_TRUE(storage::encrypt_local("make a key", "la contraseña"));
    const std::string content =
        "{\"api_token_enc\":\"v2dpapi:AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\","
        "\"expires_at\":" +
        std::to_string(now() + 100) + "}";
    write_file(session_path(), content);
    auto loaded = storage::load_session();
    ASSERT_TRUE(loaded);
    // The session itself remains valid; just its token is missing.
    EXPECT_EQ(loaded->api_token, std::nullopt);
    // Saving now would put null in place of the token that could not be opened, so the file has to
    // stay as it was.
    EXPECT_EQ(read_file(session_path()), content);
}

TEST_F(SavedSession, ProfileReaderRules) {
    struct Case {
        std::string json;
        bool ok;
    };
    // In the array form the first three positions are required and the others may be left out; two
    // values are too few and seven too many. discord_linked may be missing but not null. Key names
    // are compared by case, so User_Id is an unknown key, and its number does no harm.
    const Case cases[] = {
        {"[\"u\",\"e\",\"n\"]", true},
        {"[\"u\",\"e\"]", false},
        {"[\"u\",\"e\",\"n\",null,null,true,1]", false},
        {"{\"user_id\":\"u\",\"user_email\":\"e\",\"user_name\":\"n\",\"discord_linked\":null}",
         false},
        {"{\"user_id\":\"u\",\"user_email\":\"e\",\"user_name\":\"n\",\"User_Id\":5}", true},
    };
    for (const Case& c : cases) {
        auto parsed = util::parse_json(c.json);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(storage::read_cached_profile(*parsed).has_value(), c.ok) << c.json;
    }
    storage::CachedProfile profile{"u", "e", "ñ", std::nullopt, std::nullopt, false};
    // Unset values are written as null and not left out, and non-ASCII letters are written as they
    // are.
    EXPECT_EQ(storage::cached_profile_json(profile),
              "{\"user_id\":\"u\",\"user_email\":\"e\",\"user_name\":\"ñ\",\"user_avatar\":null,"
              "\"discord_avatar\":null,\"discord_linked\":false}");
}

TEST_F(SavedSession, DeleteIgnoresAMissingFile) {
    // Called while no file exists: this must pass quietly, and the save after it must still work.
    storage::delete_session_file();
    ASSERT_TRUE(storage::save_session({std::string("t"), std::nullopt, now() + 100}));
    storage::delete_session_file();
    EXPECT_FALSE(file_exists(session_path()));
    EXPECT_FALSE(storage::load_session());
}

class DeviceIdentityFileTest : public storage_test::StorageEnvTest {};

TEST_F(DeviceIdentityFileTest, CreatedOnceReadableByTheUserOnly) {
    auto none = storage::load_device_identity_file();
    // A missing file is a success with an empty optional. Callers can thus tell "no identity yet"
    // from a file that could not be read, where creating a new one would be wrong.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    storage::DeviceIdentityFile identity{"d-1", "v2dpapi:AAAA", "ab"};
    ASSERT_TRUE(storage::create_device_identity_file(identity));
    EXPECT_EQ(mode_of(data_dir() + "/device_identity.json"), 0600);
    EXPECT_EQ(read_file(data_dir() + "/device_identity.json"),
              "{\n  \"device_id\": \"d-1\",\n  \"private_key_enc\": \"v2dpapi:AAAA\",\n  "
              "\"public_key_hex\": \"ab\"\n}");
    auto loaded = storage::load_device_identity_file();
    // Both layers are checked before the double dereference: the result of the read and the
    // presence of an identity.
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ(**loaded, identity);

    // An identity is never replaced.
    EXPECT_FALSE(storage::create_device_identity_file({"d-2", "x", "y"}));
    // The refusal must also leave the first file's content alone, so it is read again.
    auto still = storage::load_device_identity_file();
    ASSERT_TRUE(still && still->has_value());
    EXPECT_EQ(**still, identity);
}

TEST_F(DeviceIdentityFileTest, ReaderRules) {
    struct Case {
        std::string content;
        std::string error;  // empty: reads
    };
    // The array form needs all three values. Unknown keys are skipped, but a key given twice is
    // refused even when both values agree.
    const Case cases[] = {
        {"[\"d\",\"k\",\"p\"]", ""},
        {"{\"device_id\":\"d\",\"private_key_enc\":\"k\",\"public_key_hex\":\"p\",\"other\":1}",
         ""},
        {"[\"d\",\"k\"]", "parse device identity"},
        {"{\"device_id\":\"d\",\"device_id\":\"d\",\"private_key_enc\":\"k\",\"public_key_hex\":"
         "\"p\"}",
         "parse device identity"},
        {"{\"device_id\":\"d\",\"private_key_enc\":\"k\"}", "parse device identity"},
    };
    for (const Case& c : cases) {
        write_file(data_dir() + "/device_identity.json", c.content);
        auto loaded = storage::load_device_identity_file();
        if (c.error.empty()) {
            ASSERT_TRUE(loaded && loaded->has_value()) << c.content;
            EXPECT_EQ((*loaded)->device_id, "d");
        } else {
            ASSERT_FALSE(loaded) << c.content;
            EXPECT_EQ(loaded.error().message(), c.error);
            // The message is the same short text for every parse failure; the detail is carried by
            // the cause.
            ASSERT_NE(loaded.error().cause(), nullptr);
        }
    }
}

// What lies in the place of a saved file or of the key file and is no
// regular file (a FIFO that would hold the read for ever, a link to a device
// that never ends) is refused at once, as an unreadable file is, and stays.
class NotARegularFile : public storage_test::StorageEnvTest {
protected:
    enum class Kind { fifo, link_to_zero };

    static void place(const std::string& path, Kind kind) {
        const std::string folder = path.substr(0, path.rfind('/'));
        // mkdir -p accepts a folder that already exists, which matters because the cases reuse the
        // same folders. The quotes keep a path with blanks in one piece.
        ASSERT_EQ(std::system(("mkdir -p -m 700 '" + folder + "'").c_str()), 0);
        if (kind == Kind::fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        } else {
            ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path;
        }
    }

    static bool still_there(const std::string& path, Kind kind) {
        struct stat st {};
        // lstat looks at the entry itself. A plain stat would follow the link and report on the
        // device behind it.
        if (::lstat(path.c_str(), &st) != 0) return false;
        if (kind == Kind::fifo) return S_ISFIFO(st.st_mode);
        // readlink adds no terminator. The array starts as zeros and one byte is held back, so the
        // target always ends in a zero.
        char target[32] = {};
        return S_ISLNK(st.st_mode) && ::readlink(path.c_str(), target, sizeof target - 1) > 0 &&
               std::string(target) == "/dev/zero";
    }

    // Each read of the case as one text: the failure's message, or what was read.
    template <typename T>
    static std::string outcome(const util::Result<T>& result) {
        return result ? "read" : result.error().message();
    }
};

TEST_F(NotARegularFile, EverySavedFileAndTheKeyAreRefusedAtOnceAndKept) {
    // A blob of the current form: opening it needs the key.
    const std::string sealed = "v2dpapi:AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
    struct Case {
        const char* what;
        std::string path;
        // A function and not a value, because the read has to wait until the entry has been put in
        // place.
        std::function<std::string()> read;
        std::string expected;
    } cases[] = {
        {"connections", connections_path(), [] { return outcome(storage::load_connections()); },
         "No se pudo leer " + connections_path() + ": no es un archivo normal"},
        {"session", session_path(),
         [] { return storage::load_session() ? "a session" : "no session"; }, "no session"},
        {"device identity", data_dir() + "/device_identity.json",
         [] { return outcome(storage::load_device_identity_file()); }, "read device identity"},
        {"key, protecting", key_path(),
         [] { return outcome(storage::encrypt_local("secreto", "la contraseña")); },
         "No se pudo cifrar el dato local (la contraseña): " + key_path() +
             ": no es un archivo normal"},
        {"key, opening", key_path(), [&] { return outcome(storage::decrypt_local(sealed)); },
         "DPAPI CryptUnprotectData falló"},
    };
    // Every case runs with both kinds. A reader that opened the FIFO in the usual blocking way
    // would hang here rather than fail, as there is no writer.
    for (const Kind kind : {Kind::fifo, Kind::link_to_zero}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << c.what << (kind == Kind::fifo ? ", FIFO" : ", link to /dev/zero"));
            place(c.path, kind);
            // The expected texts differ because the callers report differently: the session loader
            // gives just the absence of a session, and opening with the key gives one general
            // message, while the others name the path or the step.
            EXPECT_EQ(c.read(), c.expected);
            EXPECT_TRUE(still_there(c.path, kind));
            // Clears the path for the next case; both key cases use the same one, and mkfifo or
            // symlink fails on an existing name.
            ASSERT_EQ(::unlink(c.path.c_str()), 0);
        }
    }

    // A regular file past the limit is not read either, and stays.
    {
        std::ofstream big(connections_path(), std::ios::binary);
        // Seeking past the end and writing one byte makes a file of 16 * 1024 * 1024 + 1 =
        // 16777217 bytes, one over the limit, without writing the bytes between. The block closes
        // the stream, so the byte is on file before the load.
        big.seekp(16 * 1024 * 1024);
        big.put(']');
    }
    EXPECT_EQ(outcome(storage::load_connections()),
              "No se pudo leer " + connections_path() + ": supera el tamaño máximo de 16 MB");
    EXPECT_EQ(std::filesystem::file_size(connections_path()), 16u * 1024 * 1024 + 1);
}

}  // namespace
