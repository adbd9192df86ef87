// The saved-connection commands, driven through tessarond-invoke against a
// fresh data folder and key folder per test.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/command_calls.h"
#include "support/files.h"
#include "support/invoke_process.h"
#include "support/loopback.h"

namespace {

using test_support::folder_entries;
using test_support::home_env;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::mode_of;
using test_support::read_file;
using test_support::save_connection;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Event tests compare this with the whole list from take_events, so they prove both that the front
// end was told and that it was told exactly once.
constexpr const char* kChanged = "tessarond://connections-changed";
// A password in the older "v1aes:" form; the migration test expects it to reveal as "secreto". The
// reveal-failure test uses just its first 16 characters after the prefix, which fail
// authentication.
const std::string kLegacySecreto = "v1aes:AAECAwQFBgcICQoLXoDYDrxsvZuOAAj4MJ7fAow5ILzH9P0=";

// Replaces whatever the file held and writes the bytes untranslated. The stream closes on return,
// so a process started or called afterwards reads the full content.
void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Builds a form without an id, so saving it creates a new entry unless the caller sets "id". An
// empty password is not the same as a missing one: on an edit it keeps the stored password, while
// a form without the key is refused.
Json form(std::string name, std::string password = "pw") {
    return Json{{"name", name},
                {"host", "127.0.0.1"},
                {"port", 3306},
                {"user", "root"},
                {"password", password}};
}

// googletest builds a new fixture for each test, so no saved file or key passes from one test to
// another. Within a test, every process started with env() shares home_, which is how a second
// process finds what the first one left.
class ConnectionCommands : public ::testing::Test {
protected:
    std::map<std::string, std::string> env() const { return home_env(home_); }
    std::string data_dir() const { return home_ / "config/TessarondSQL"; }
    std::string connections_path() const { return data_dir() + "/connections.json"; }
    // Parses the file as it is on disk at the moment of the call. A value kept from before a
    // command is a snapshot and has to be read again to see the command's effect.
    Json saved_file() const { return Json::parse(read_file(connections_path())); }

    // An error answer marks the test as failed but does not stop it: the caller then gets an empty
    // array. Tests that go on to index into the list should check its size first.
    Json list(InvokeProcess& app) {
        Json answer = app.call("list_connections");
        EXPECT_TRUE(answer.contains("ok")) << answer.dump();
        return answer.value("ok", Json::array());
    }

    // As a fixture member it outlives the InvokeProcess objects local to a test body, so the
    // folder is still there while they shut down.
    TempDir home_;
};

TEST_F(ConnectionCommands, SaveListRevealDeleteOnAFreshFolder) {
    InvokeProcess app(env());
    app.call("active_connections");  // start-up has run once the first answer is back
    // Start-up itself writes the empty list, before anything is saved.
    EXPECT_EQ(read_file(connections_path()), "[]");
    EXPECT_EQ(mode_of(data_dir()), 0700);
    EXPECT_TRUE(list(app).empty());

    Json input = {{"name", "Ventas"},
                  {"host", "db.local"},
                  {"port", 3307},
                  {"user", "ana"},
                  {"password", "s3cr3t-Ñandú"},
                  {"database", "ventas"},
                  {"color", "green"},
                  {"favorite", true}};
    const std::string id = save_connection(app, input);
    // Taking the events also empties the queue. That is why the check after the listing below can
    // expect none: listing announces nothing.
    EXPECT_EQ(app.take_events(), std::vector<std::string>{kChanged});
    EXPECT_EQ(mode_of(connections_path()), 0600);

    Json answer = app.call("list_connections");
    ASSERT_TRUE(answer.contains("ok"));
    // Searches the whole answer rather than one field, so the password may not turn up under any
    // key.
    EXPECT_EQ(answer.dump().find("s3cr3t"), std::string::npos);
    ASSERT_EQ(answer["ok"].size(), 1u);
    // A reference into answer, which must therefore stay unchanged while view is in use.
    const Json& view = answer["ok"][0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : view.items()) keys.push_back(key);
    // Compares names and order, so a field added to the view, moved or dropped fails here. There
    // is no password key; created_at and is_connected are the two that the credentials answer
    // below does not have.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "host", "port", "user", "database",
                                              "db_type", "mysql_client_lib", "pg_ssl_mode", "color",
                                              "favorite", "created_at", "is_connected"}));
    EXPECT_EQ(view["id"], id);
    EXPECT_EQ(view["port"], 3307);
    EXPECT_EQ(view["database"], "ventas");
    EXPECT_EQ(view["db_type"], "mysql");
    EXPECT_EQ(view["is_connected"], false);
    EXPECT_TRUE(app.take_events().empty());

    Json credentials = app.call("get_connection_credentials", {{"id", id}});
    ASSERT_TRUE(credentials.contains("ok")) << credentials.dump();
    // Comparing the dumped text makes key order count as well as values. The form gave no type,
    // library or SSL mode, so "mysql", "libmariadb" and "prefer" are the defaults filled in by the
    // save.
    EXPECT_EQ(credentials["ok"].dump(), Json({{"id", id},
                                              {"name", "Ventas"},
                                              {"host", "db.local"},
                                              {"port", 3307},
                                              {"user", "ana"},
                                              {"password", "s3cr3t-Ñandú"},
                                              {"database", "ventas"},
                                              {"db_type", "mysql"},
                                              {"mysql_client_lib", "libmariadb"},
                                              {"pg_ssl_mode", "prefer"},
                                              {"color", "green"},
                                              {"favorite", true}})
                                            .dump());

    // The saved file never holds the password in clear.
    const std::string file = read_file(connections_path());
    EXPECT_EQ(file.find("s3cr3t"), std::string::npos);
    // The accented half is searched for separately, so a password left partly in clear would also
    // be noticed.
    EXPECT_EQ(file.find("Ñandú"), std::string::npos);
    EXPECT_THAT(saved_file()[0]["password_enc"].get<std::string>(), StartsWith("v2dpapi:"));

    EXPECT_EQ(app.call("delete_connection", {{"id", id}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(app.take_events(), std::vector<std::string>{kChanged});
    EXPECT_TRUE(list(app).empty());
    // Deleting the last entry leaves an empty list in the file, the same text that start-up wrote;
    // the file itself is not removed.
    EXPECT_EQ(read_file(connections_path()), "[]");
}

TEST_F(ConnectionCommands, SaveAssignsIdsAndMovesEditsToTheEnd) {
    InvokeProcess app(env());
    const std::string first = save_connection(app, form("uno"));
    const std::string second = save_connection(app, form("dos"));
    // The pattern of a random (version 4) UUID in lower case: the third group starts with 4 and
    // the fourth with 8, 9, a or b.
    const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    EXPECT_TRUE(std::regex_match(first, uuid)) << first;
    EXPECT_TRUE(std::regex_match(second, uuid)) << second;
    EXPECT_NE(first, second);

    // Editing the first: it moves to the end and its time is the edit's.
    Json edit = form("uno editado", "");
    // Carrying an existing id is what turns the save into an edit of that entry.
    edit["id"] = first;
    // Must be read before the edit. Index 0 is still "uno" here, because new entries are appended;
    // after the edit the same entry is at index 1.
    const std::string before_pw = saved_file()[0]["password_enc"];
    // The program's clock: time() reads a coarser one that can lag a tick
    // behind, which once put "after" a second before the saved time.
    const auto unix_now = [] {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
    };
    // The two readings bracket the save. All three times are whole seconds, so they can be equal,
    // and the bounds below are inclusive.
    const auto before = unix_now();
    EXPECT_EQ(save_connection(app, edit), first);
    const auto after = unix_now();
    Json file = saved_file();
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0]["id"], second);
    EXPECT_EQ(file[1]["id"], first);
    EXPECT_EQ(file[1]["name"], "uno editado");
    // The time is stored as a string of decimal seconds since the epoch, hence the conversion
    // before comparing.
    const long long created = std::stoll(file[1]["created_at"].get<std::string>());
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);
    // The empty password of the edit kept the stored one, byte for byte.
    EXPECT_EQ(file[1]["password_enc"], before_pw);
    EXPECT_EQ(app.call("get_connection_credentials", {{"id", first}})["ok"]["password"], "pw");

    // A new id with an empty password stores an encrypted empty text;
    // the empty id is an id like any other.
    Json empty_id = form("vacío", "");
    empty_id["id"] = "";
    EXPECT_EQ(save_connection(app, empty_id), "");
    file = saved_file();
    // The list now holds "dos", the edited "uno" and this entry, in that order.
    EXPECT_EQ(file[2]["id"], "");
    EXPECT_THAT(file[2]["password_enc"].get<std::string>(), StartsWith("v2dpapi:"));
    EXPECT_EQ(app.call("get_connection_credentials", {{"id", ""}})["ok"]["password"], "");

    // A new password replaces the stored one.
    Json changed = form("uno", "nueva");
    // Same id as before but with a non-empty password, the case in which the stored one is
    // overwritten.
    changed["id"] = first;
    save_connection(app, changed);
    EXPECT_EQ(app.call("get_connection_credentials", {{"id", first}})["ok"]["password"], "nueva");
}

TEST_F(ConnectionCommands, SaveNormalisesTypeLibraryAndSslMode) {
    // The inputs are Json so that a row can send null as well as text; the expected values are
    // what the listing must show after the save.
    struct Case {
        Json db_type;
        Json lib;
        Json ssl;
        std::string want_type, want_lib, want_ssl;
    };
    // Type names match in any case but are not trimmed: "PG" gives postgresql, while " pg" falls
    // back to mysql like the unknown "oracle". SSL modes are trimmed and lowered, so " Require "
    // gives "require"; "verify-full" is stored as "require", and null or empty gives "prefer". The
    // library choice is kept whatever the type, as the second row shows with libmysql on
    // postgresql.
    const Case cases[] = {
        {"PG", nullptr, nullptr, "postgresql", "libmariadb", "prefer"},
        {"Postgres", "libmysql", " Require ", "postgresql", "libmysql", "require"},
        {"SQLite3", "", "DISABLE", "sqlite", "libmariadb", "disable"},
        {"", "libmysql", "verify-full", "mysql", "libmysql", "require"},
        {"oracle", nullptr, "", "mysql", "libmariadb", "prefer"},
        {" pg", nullptr, nullptr, "mysql", "libmariadb", "prefer"},
        {nullptr, nullptr, nullptr, "mysql", "libmariadb", "prefer"},
    };
    InvokeProcess app(env());
    for (const Case& c : cases) {
        Json input = form("n");
        // A null row sends the key with a null value, which has to act like leaving the key out.
        input["db_type"] = c.db_type;
        input["mysql_client_lib"] = c.lib;
        input["pg_ssl_mode"] = c.ssl;
        const std::string id = save_connection(app, input);
        Json view;
        for (const Json& v : list(app)) {
            // All the rows save under the same name into one growing list, so the entry is found
            // by its id. If none matched, view would stay null and the comparisons below would
            // fail.
            if (v["id"] == id) view = v;
        }
        EXPECT_EQ(view["db_type"], c.want_type) << c.db_type.dump();
        EXPECT_EQ(view["mysql_client_lib"], c.want_lib) << c.lib.dump();
        EXPECT_EQ(view["pg_ssl_mode"], c.want_ssl) << c.ssl.dump();
        EXPECT_EQ(view["favorite"], false);
        // Optional fields that the form left out are listed as null rather than omitted, while
        // favorite becomes false.
        EXPECT_TRUE(view["database"].is_null());
        EXPECT_TRUE(view["color"].is_null());
    }
}

TEST_F(ConnectionCommands, ReservedIdsAreRefused) {
    InvokeProcess app(env());
    // The form itself is well formed, so this refusal comes from the command and has no "invalid
    // args" prefix, unlike the errors in the reader tests.
    for (const char* id : {"__test__", "__tessarond_db_setup__"}) {
        Json input = form("x");
        input["id"] = id;
        EXPECT_EQ(app.call("save_connection", {{"input", input}}),
                  Json({{"err", std::string("Id de conexión reservado: ") + id}}));
    }
    // A refused save must leave no trace: neither an event nor an entry.
    EXPECT_TRUE(app.take_events().empty());
    EXPECT_TRUE(list(app).empty());
}

TEST_F(ConnectionCommands, UnknownIds) {
    InvokeProcess app(env());
    save_connection(app, form("uno"));
    const std::string before = read_file(connections_path());
    // Throws away the event of the save above, so the next take shows just what the delete
    // announced.
    app.take_events();

    EXPECT_EQ(app.call("get_connection_credentials", {{"id", "nope"}}),
              Json({{"err", "Conexión no encontrada"}}));
    // Deleting an id that is not saved is no error and still tells the front end.
    EXPECT_EQ(app.call("delete_connection", {{"id", "nope"}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(app.take_events(), std::vector<std::string>{kChanged});
    EXPECT_EQ(read_file(connections_path()), before);
}

TEST_F(ConnectionCommands, RevealOfAnUndecryptablePasswordFailsWithItsReason) {
    {
        // The block ends this process before the file is replaced, so the second process meets the
        // hand-written content from its own start-up on.
        InvokeProcess app(env());  // creates the folder and the file
        app.call("list_connections");
    }
    // The entry is well formed apart from its password, which is cut short. It also has no
    // "database" key, which the listing must show as null.
    write_file(
        connections_path(),
        R"([{"id":"a","name":"n","host":"h","port":1,"user":"u","password_enc":"v1aes:AAECAwQFBgcICQoL",)"
        R"("favorite":false,"created_at":"1"}])");
    InvokeProcess app(env());
    EXPECT_EQ(app.call("get_connection_credentials", {{"id", "a"}}),
              Json({{"err", "Decrypt error: authentication failed"}}));
    // One password that cannot be decrypted spoils its own reveal and not the list: the entry is
    // still shown, so the user can edit or delete it.
    Json listed = list(app);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0]["database"].is_null());
}

TEST_F(ConnectionCommands, LegacyPasswordsAreMigratedWhenTheListIsRead) {
    {
        InvokeProcess app(env());
        app.call("list_connections");
    }
    // Written by hand because a save stores the "v2dpapi:" form and so cannot produce the older
    // one.
    write_file(connections_path(),
               R"([{"id":"a","name":"n","host":"h","port":1,"user":"u","password_enc":")" +
                   kLegacySecreto + R"(","favorite":true,"created_at":"1"}])");
    InvokeProcess app(env());
    // The list has to be read before the file is examined, since that reading is what the rewrite
    // hangs on.
    ASSERT_EQ(list(app).size(), 1u);
    Json file = saved_file();
    EXPECT_THAT(file[0]["password_enc"].get<std::string>(), StartsWith("v2dpapi:"));
    // Re-encrypting is not an edit: the entry keeps its time, whereas a save from the form would
    // set the current one.
    EXPECT_EQ(file[0]["created_at"], "1");
    EXPECT_EQ(app.call("get_connection_credentials", {{"id", "a"}})["ok"]["password"], "secreto");
}

TEST_F(ConnectionCommands, UnreadableFileIsReportedAndNeverLost) {
    {
        InvokeProcess app(env());
        app.call("list_connections");
    }
    // 70000 is above 65535, the largest value of a u16. The entry also lacks later fields such as
    // "user", but the port is the failure reported, as the reason checked below shows.
    const std::string damaged = R"([{"id":"a","name":"n","host":"h","port":70000}])";
    write_file(connections_path(), damaged);
    InvokeProcess app(env());
    const std::string reason = "No se pudo leer " + connections_path() + ": ";
    Json listed = app.call("list_connections");
    ASSERT_TRUE(listed.contains("err")) << listed.dump();
    EXPECT_THAT(listed["err"].get<std::string>(), StartsWith(reason));
    EXPECT_THAT(listed["err"].get<std::string>(),
                HasSubstr("invalid value: integer `70000`, expected u16"));
    // value() turns a missing "err" into an empty text, so an unexpected success fails the match
    // instead of throwing.
    EXPECT_THAT(app.call("get_connection_credentials", {{"id", "a"}}).value("err", ""),
                StartsWith(reason));
    // Neither of the two failed reads may rewrite or move the file; only the save below sets it
    // aside.
    EXPECT_EQ(read_file(connections_path()), damaged);

    // The next save keeps the damaged file aside and starts a good one.
    const std::string id = save_connection(app, form("nueva"));
    std::vector<std::string> aside;
    for (const std::string& name : folder_entries(data_dir())) {
        // The names are matched by prefix because the rest of the name is not fixed by this test.
        if (name.starts_with("connections.json.unreadable-")) aside.push_back(name);
    }
    ASSERT_EQ(aside.size(), 1u);
    // The set-aside copy holds the damaged bytes unchanged, so whatever the user had can still be
    // recovered by hand.
    EXPECT_EQ(read_file(data_dir() + "/" + aside[0]), damaged);
    Json now = list(app);
    // The new list starts from nothing: entry "a" of the damaged file is not carried over.
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0]["id"], id);
}

// Two running programs saving at the same moment must not undo each other.
TEST_F(ConnectionCommands, TwoProcessesSavingAtOnceLoseNothing) {
    constexpr int kEach = 15;
    InvokeProcess first(env());
    InvokeProcess second(env());
    // One answered call from each process means that both have finished start-up, so the threads
    // below race on saves and not on creating the folder.
    first.call("list_connections");
    second.call("list_connections");
    // Runs on its own thread with its own process and its own error list, so nothing here needs a
    // lock. kEach is constexpr and needs no capture.
    auto saver = [](InvokeProcess& app, std::string prefix, std::vector<std::string>& errors) {
        for (int i = 0; i < kEach; ++i) {
            Json answer =
                app.call("save_connection", {{"input", form(prefix + std::to_string(i))}});
            if (!answer.contains("ok")) errors.push_back(answer.dump());
        }
    };
    std::vector<std::string> errors_a, errors_b;
    std::thread a([&] { saver(first, "a", errors_a); });
    std::thread b([&] { saver(second, "b", errors_b); });
    // Both threads must be joined before the error lists are read.
    a.join();
    b.join();
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(errors_a.empty()) << errors_a.front();
    EXPECT_TRUE(errors_b.empty()) << errors_b.front();

    std::set<std::string> names;
    // Asking the first process also shows that it sees what the second one wrote. A save built on
    // an outdated copy of the list would drop the other's entries and leave fewer than 2 * 15 = 30
    // names.
    for (const Json& view : list(first)) names.insert(view["name"].get<std::string>());
    EXPECT_EQ(names.size(), static_cast<std::size_t>(2 * kEach));
    // Checks "a0" to "a14" and "b0" to "b14" one by one, so a failure says which save was lost.
    for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(names.count("a" + std::to_string(i))) << i;
        EXPECT_TRUE(names.count("b" + std::to_string(i))) << i;
    }
}

TEST_F(ConnectionCommands, LogoutRemovesTheSessionFile) {
    InvokeProcess app(env());
    // Logging out with no session file present is a success too, so the command can be repeated.
    EXPECT_EQ(app.call("tessarond_logout"), Json({{"ok", nullptr}}));
    write_file(data_dir() + "/session.json", R"({"api_token":"t","expires_at":1})");
    EXPECT_EQ(app.call("tessarond_logout"), Json({{"ok", nullptr}}));
    // mode_of gives -1 for a path that is not there.
    EXPECT_EQ(mode_of(data_dir() + "/session.json"), -1);
}

TEST_F(ConnectionCommands, TestConnectionOfSqliteFiles) {
    InvokeProcess app(env());
    const std::string missing = home_ / "none.db";
    Json input = form("s");
    input["db_type"] = "sqlite";
    // For SQLite the host field carries the path of the database file, and the port has no use, so
    // 0 is accepted.
    input["host"] = missing;
    input["port"] = 0;
    EXPECT_EQ(app.call("test_connection", {{"input", input}}),
              Json({{"err", "Archivo no encontrado: " + missing}}));
    // SQLite by default creates a database it is asked to open and does not find; a test of the
    // connection must not leave such a file behind.
    EXPECT_EQ(mode_of(missing), -1);

    const std::string database = home_ / "real.db";
    write_file(database, "");  // an empty file is a valid, empty database
    input["host"] = database;
    // Testing accepts the same type spellings as saving: "SQLite3" is taken as sqlite although
    // this form is never saved.
    input["db_type"] = "SQLite3";
    EXPECT_EQ(app.call("test_connection", {{"input", input}}), Json({{"ok", "OK"}}));
    // The temporary entry is gone and nothing was saved.
    EXPECT_EQ(app.call("active_connections"), Json({{"ok", Json::array()}}));
    EXPECT_TRUE(list(app).empty());
    EXPECT_TRUE(app.take_events().empty());
}

TEST_F(ConnectionCommands, DeleteClosesAnOpenConnection) {
    InvokeProcess app(env());
    const std::string database = home_ / "open.db";
    write_file(database, "");
    Json input = form("abierta");
    input["db_type"] = "sqlite";
    input["host"] = database;
    const std::string id = save_connection(app, input);
    // This command names its argument connectionId, where the saved-connection commands use id.
    ASSERT_EQ(app.call("connect_db", {{"connectionId", id}}), Json({{"ok", nullptr}}));
    // The flag tells whether the connection is open now; the same entry listed without connecting
    // shows false.
    EXPECT_EQ(list(app)[0]["is_connected"], true);
    app.take_events();

    // No disconnect comes first: the delete alone has to close the connection, or it would stay
    // among the active ones with no saved entry behind it.
    EXPECT_EQ(app.call("delete_connection", {{"id", id}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(app.call("active_connections"), Json({{"ok", Json::array()}}));
    EXPECT_TRUE(list(app).empty());
}

// A FIFO (which would hold a read for ever) or a link to /dev/zero (which
// would never end) in the place of every saved file and of the key file:
// each command answers at once, as for an unreadable file, and nothing that
// was there is replaced or moved.
TEST_F(ConnectionCommands, EntriesThatAreNoRegularFileAreRefusedAtOnceAndKept) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
        // Each kind of entry gets a home of its own, not the fixture's, so the second round does
        // not meet the files of the first.
        const TempDir home;
        const std::string data = home / "config/TessarondSQL";
        const std::string keyring = home / "data/tessarond-sql/keyring";
        // The folders and entries are made before the program starts, so its start-up has to cope
        // with them as well. With -p, the 700 mode applies to the two folders named and not to
        // parents created on the way.
        ASSERT_EQ(std::system(("mkdir -p -m 700 '" + data + "' '" + keyring + "'").c_str()), 0);
        // The order matters: entries[0] is the connections file and entries[3] the key, and both
        // are used by index below.
        const std::string entries[] = {data + "/connections.json", data + "/session.json",
                                       data + "/device_identity.json", keyring + "/master.key"};
        for (const std::string& path : entries) {
            ASSERT_EQ(fifo ? ::mkfifo(path.c_str(), 0600) : ::symlink("/dev/zero", path.c_str()), 0)
                << path;
        }
        InvokeProcess app(home_env(home));
        const std::string unreadable =
            "No se pudo leer " + entries[0] + ": no es un archivo normal";
        EXPECT_EQ(app.call("list_connections"), Json({{"err", unreadable}}));
        EXPECT_EQ(app.call("get_connection_credentials", {{"id", "a"}}),
                  Json({{"err", unreadable}}));
        // A session file that cannot be read counts as having no session, not as an error.
        EXPECT_EQ(app.call("tessarond_get_session"), Json({{"ok", nullptr}}));
        // The password is encrypted before the connections file is touched, so the error names the
        // key file, and the connections entry is still in place for the checks below.
        EXPECT_EQ(app.call("save_connection", {{"input", form("nueva")}}),
                  Json({{"err", "No se pudo cifrar el dato local (la contraseña): " + entries[3] +
                                    ": no es un archivo normal"}}));
        for (const std::string& path : entries) {
            struct stat st {};
            // lstat looks at the entry itself; stat would follow the link and describe /dev/zero.
            ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
            EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << path;
        }
        EXPECT_EQ(folder_entries(data).size(), 4u);  // the three and the lock file
        EXPECT_EQ(folder_entries(keyring).size(), 1u);

        // With a key to be had, a save keeps the entry aside, as it keeps
        // an unreadable file, and starts a list of its own.
        ASSERT_EQ(::unlink(entries[3].c_str()), 0);
        const std::string id = save_connection(app, form("nueva"));
        EXPECT_EQ(list(app).at(0)["id"], id);
        std::vector<std::string> aside;
        for (const std::string& name : folder_entries(data)) {
            if (name.starts_with("connections.json.unreadable-"))
                aside.push_back(data + "/" + name);
        }
        ASSERT_EQ(aside.size(), 1u);
        struct stat st {};
        ASSERT_EQ(::lstat(aside[0].c_str(), &st), 0);
        // The entry was moved as it was, still a FIFO or a link, without its content being read or
        // copied.
        EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
    }
}

// A key file that cannot serve makes a save fail with what was being
// protected, the key's path and why, in Spanish; the entry stays as it was.
TEST_F(ConnectionCommands, ARefusedKeyFileIsNamedWithItsReason) {
    struct Case {
        const char* what;
        // Puts the unusable entry at the path it is given. A failed ASSERT in one of these lambdas
        // returns from the lambda alone, and the loop goes on with the case.
        std::function<void(const std::string&)> place;
        std::string reason;
        // Set for the case that must change a file's owner, which is skipped when the test does
        // not run as root.
        bool needs_root = false;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const std::string& key) { ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0); },
         "no es un archivo normal"},
        {"a link to /dev/zero",
         [](const std::string& key) { ASSERT_EQ(::symlink("/dev/zero", key.c_str()), 0); },
         "no es un archivo normal"},
        {"a dangling link",
         [](const std::string& key) { ASSERT_EQ(::symlink("/nonexistent/key", key.c_str()), 0); },
         "es un enlace a algo que no existe"},
        {"the wrong size", [](const std::string& key) { write_file(key, std::string(40, 'k')); },
         "debe tener 32 bytes y tiene más"},
        {"another user's",
         [](const std::string& key) {
             // Exactly 32 bytes, the size a key must have, so the owner is the one thing wrong
             // with this file. The case before it writes 40 bytes and is told that it has more
             // than 32.
             write_file(key, std::string(32, 'k'));
             ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
         },
         "es de otro usuario (uid 65534)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && ::geteuid() != 0) continue;  // giving a file away needs root
        const TempDir home;
        const std::string keyring = home / "data/tessarond-sql/keyring";
        ASSERT_EQ(std::system(("mkdir -p -m 700 '" + keyring + "'").c_str()), 0);
        // The entry has to be at this path before the process starts, so that the program finds it
        // instead of making a key of its own.
        const std::string key = keyring + "/master.key";
        c.place(key);
        InvokeProcess app(home_env(home));
        EXPECT_EQ(app.call("save_connection", {{"input", form("nueva")}}),
                  Json({{"err", "No se pudo cifrar el dato local (la contraseña): " + key + ": " +
                                    c.reason}}));
        struct stat st {};
        // lstat also succeeds on the dangling link, where stat would fail because the target does
        // not exist.
        EXPECT_EQ(::lstat(key.c_str(), &st), 0);
    }
}

// A key file of the user's own that others can read, in a folder others
// can write, is made private and the user told once; one that another user
// owns is refused as a key that cannot be read, and left as it is.
TEST_F(ConnectionCommands, TheKeyFileIsKeptPrivateAndAnotherUsersIsRefused) {
    const std::string keyring = home_ / "data/tessarond-sql/keyring";
    const std::string key = keyring + "/master.key";
    const std::string log = home_ / "stderr.txt";
    std::string id;
    {
        InvokeProcess app(env());
        // The first save creates the key file, and its password is what the later reveals need
        // that same key for.
        id = save_connection(app, form("ventas", "secreto"));
    }
    const std::string key_bytes = read_file(key);
    ASSERT_EQ(key_bytes.size(), 32u);
    // Both the file and its folder are opened up, with the first process already gone, so the next
    // one finds them this way. These two modes appear in the notice checked below.
    ASSERT_EQ(::chmod(key.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(keyring.c_str(), 0777), 0);
    {
        // The third argument is the file that receives the process's standard error.
        InvokeProcess app(env(), {}, log);
        // Several reveals and then a save use the key again and again; the exact comparison of the
        // log below proves that they produce one notice in total.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(app.call("get_connection_credentials", {{"id", id}})["ok"]["password"],
                      "secreto");
        }
        save_connection(app, form("stock"));
    }
    EXPECT_EQ(mode_of(key), 0600);
    EXPECT_EQ(mode_of(keyring), 0700);
    // Tightening the modes must not make a new key: passwords already saved could no longer be
    // decrypted.
    EXPECT_EQ(read_file(key), key_bytes);
    const std::string told = read_file(log);
    EXPECT_EQ(told, "[tessarond-sql] la clave " + key +
                        " estaba al alcance de otros usuarios (archivo 0666, carpeta 0777); "
                        "ahora es 0600 y su carpeta 0700\n");

    // The part that needs no privileges has run by this point, so other users still get those
    // checks.
    if (::geteuid() != 0) GTEST_SKIP() << "giving the key to another user needs root";
    // The size and mode are still right, and root may read the file whoever owns it, so the
    // refusal has to come from the program's own look at the owner.
    ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
    {
        InvokeProcess app(env(), {}, log);
        for (int i = 0; i < 2; ++i) {
            // A reveal reports a general decryption failure without naming the key, while the save
            // below gives the path and the reason. The reason for the failed reveals reaches the
            // user through the log.
            EXPECT_EQ(app.call("get_connection_credentials", {{"id", id}}),
                      Json({{"err", "DPAPI CryptUnprotectData falló"}}));
        }
        EXPECT_EQ(app.call("save_connection", {{"input", form("otra")}}),
                  Json({{"err", "No se pudo cifrar el dato local (la contraseña): " + key +
                                    ": es de otro usuario (uid 65534)"}}));
    }
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(key), key_bytes);
    // The earlier notice is absent, so this process began the log anew, and two reveals and a save
    // again gave a single line.
    EXPECT_EQ(read_file(log),
              "[tessarond-sql] la clave " + key + " es de otro usuario (uid 65534); no se usa\n");
}

// A key file that is a link is read, its target keeps its mode, and the
// user is told once why the program leaves it as it is.
TEST_F(ConnectionCommands, AKeyFileThatIsALinkIsReadAndLeftAsItIs) {
    const std::string key = home_ / "data/tessarond-sql/keyring/master.key";
    const std::string moved = home_ / "index.html";
    const std::string log = home_ / "stderr.txt";
    std::string id;
    {
        InvokeProcess app(env());
        id = save_connection(app, form("ventas", "secreto"));
    }
    // Moving the real key keeps its bytes, so the password saved above can still be decrypted
    // through the link.
    ASSERT_EQ(::rename(key.c_str(), moved.c_str()), 0);
    // Wider than the 0600 a regular key file would be reduced to, so a change made through the
    // link would show in the mode check below.
    ASSERT_EQ(::chmod(moved.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(moved.c_str(), key.c_str()), 0);
    {
        InvokeProcess app(env(), {}, log);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(app.call("get_connection_credentials", {{"id", id}})["ok"]["password"],
                      "secreto");
        }
        save_connection(app, form("stock"));
    }
    EXPECT_EQ(mode_of(moved), 0644);
    EXPECT_EQ(read_file(log), "[tessarond-sql] la clave " + key +
                                  " es un enlace; se lee, pero sus permisos no se tocan\n");
}

// The form's reader: what the front end may send, and the texts of a bad form.
class ConnectionInputReader : public ConnectionCommands {};

TEST_F(ConnectionInputReader, BadFormsFailBeforeTheCommandRuns) {
    // Takes the form by value, so a row changes its own copy. The key is added if it is not there
    // yet.
    auto with = [](Json input, const std::string& key, Json value) {
        input[key] = std::move(value);
        return input;
    };
    auto without = [](Json input, std::initializer_list<const char*> keys) {
        for (const char* key : keys) input.erase(key);
        return input;
    };
    Json renamed = without(form("n"), {"name"});
    // Keys are matched by exact case: "Name" is ignored as an unknown key and "name" is then
    // missing.
    renamed["Name"] = "n";
    // In the array form the position decides the field, and exactly 12 elements are required; this
    // one is one short.
    Json eleven =
        Json::array({nullptr, "n", "h", 1, "u", "p", nullptr, nullptr, nullptr, nullptr, nullptr});
    // Eleven plus two more nulls makes one too many, which has a message of its own.
    Json thirteen = eleven;
    thirteen.push_back(nullptr);
    thirteen.push_back(nullptr);

    struct Case {
        Json input;
        std::string message;
    };
    // With several fields missing, the first in field order is named: a form without name and host
    // reports name. A number with a fraction part is no integer even when it is whole, so 3306.0
    // is refused. The last rows send something that is no object at all.
    const Case cases[] = {
        {without(form("n"), {"password"}), "missing field `password`"},
        {without(form("n"), {"name", "host"}), "missing field `name`"},
        {renamed, "missing field `name`"},
        {with(form("n"), "port", 70000), "invalid value: integer `70000`, expected u16"},
        {with(form("n"), "port", -1), "invalid value: integer `-1`, expected u16"},
        {with(form("n"), "port", "3306"), "invalid type: string \"3306\", expected u16"},
        {with(form("n"), "port", 3306.5), "invalid type: floating point `3306.5`, expected u16"},
        {with(form("n"), "port", 3306.0), "invalid type: floating point `3306.0`, expected u16"},
        {with(form("n"), "name", nullptr), "invalid type: null, expected a string"},
        {with(form("n"), "favorite", "yes"), "invalid type: string \"yes\", expected a boolean"},
        {with(form("n"), "database", 5), "invalid type: integer `5`, expected a string"},
        {Json(5), "invalid type: integer `5`, expected struct ConnectionInput"},
        {Json("text"), "invalid type: string \"text\", expected struct ConnectionInput"},
        {eleven, "invalid length 11, expected struct ConnectionInput with 12 elements"},
        {thirteen, "invalid length 13, expected fewer elements in array"},
    };
    InvokeProcess app(env());
    for (const Case& c : cases) {
        // Both commands read the form through the same rules, so their messages differ only in the
        // command's name.
        for (const char* command : {"save_connection", "test_connection"}) {
            EXPECT_EQ(app.call(command, {{"input", c.input}}),
                      Json({{"err", std::string("invalid args `input` for command `") + command +
                                        "`: " + c.message}}))
                << c.input.dump();
        }
    }
    // Leaving out the whole argument gives the same message pattern as a missing field inside it.
    EXPECT_EQ(
        app.call("save_connection", Json::object()),
        Json({{"err",
               "invalid args `input` for command `save_connection`: missing field `input`"}}));
    EXPECT_TRUE(app.take_events().empty());
    EXPECT_TRUE(list(app).empty());
}

TEST_F(ConnectionInputReader, AcceptedForms) {
    InvokeProcess app(env());
    // The array form, every optional element present as null or a value.
    Json array = Json::array(
        {"arr", "Arreglo", "h", 5432, "u", "p", nullptr, "pg", nullptr, "require", nullptr, true});
    // The elements are id, name, host, port, user, password, database, db_type, mysql_client_lib,
    // pg_ssl_mode, color and favorite. The type goes through the usual normalising, so "pg" is
    // stored as postgresql.
    EXPECT_EQ(save_connection(app, array), "arr");
    Json credentials = app.call("get_connection_credentials", {{"id", "arr"}})["ok"];
    EXPECT_EQ(credentials["name"], "Arreglo");
    EXPECT_EQ(credentials["db_type"], "postgresql");
    EXPECT_EQ(credentials["pg_ssl_mode"], "require");
    EXPECT_EQ(credentials["favorite"], true);
    EXPECT_TRUE(credentials["database"].is_null());
    EXPECT_TRUE(credentials["color"].is_null());

    // A listed view with a password added reads as a form: the extra keys
    // (created_at, is_connected) are ignored and null optionals are absent.
    Json view = list(app)[0];
    // The view has no password and a form without one is refused. The empty text passes and, as
    // the view's id makes this an edit, keeps the stored "p".
    view["password"] = "";
    view["name"] = "Desde la vista";
    // The entry was saved as a favorite, yet null ends as false: an absent optional takes its
    // default, not the stored value.
    view["favorite"] = nullptr;
    EXPECT_EQ(save_connection(app, view), "arr");
    credentials = app.call("get_connection_credentials", {{"id", "arr"}})["ok"];
    EXPECT_EQ(credentials["name"], "Desde la vista");
    EXPECT_EQ(credentials["password"], "p");
    EXPECT_EQ(credentials["favorite"], false);
}

TEST_F(ConnectionInputReader, RepeatedKeyFails) {
    InvokeProcess app(env());
    // Sent as raw text because a Json object cannot hold the same key twice.
    Json answer = app.send_line(
        R"({"cmd":"save_connection","args":{"input":{"name":"a","name":"b","host":"h","port":1,"user":"u","password":""}}})");
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    EXPECT_THAT(answer["err"].get<std::string>(), HasSubstr("duplicate field `name`"));
    // The form is refused outright: neither of the two names wins.
    EXPECT_TRUE(list(app).empty());
}

}  // namespace

namespace {

TEST_F(ConnectionCommands, ConnectingToAServerThatNeverSpeaksEndsWithTheEnginesTimeOut) {
    // The kernel completes the handshake from the listen queue, so the
    // clients connect and then wait for a greeting that never comes.
    test_support::LoopbackListener silent;
    const std::pair<const char*, const char*> cases[] = {
        {"mysql", "handshake: reading initial communication packet"},
        {"postgresql", "timeout expired"},
    };
    InvokeProcess app(env());
    for (const auto& [db_type, expected] : cases) {
        Json input = form("silencio");
        input["port"] = silent.port();
        input["db_type"] = db_type;
        // Without TLS the PostgreSQL client sends its start-up message at once instead of first
        // asking the server about encryption.
        input["pg_ssl_mode"] = "disable";
        // The call blocks until the program answers, so it runs on another thread and this one can
        // limit the wait. Nothing else uses app until the result is taken.
        auto answered = std::async(std::launch::async, [&] {
            return app.call("test_connection", {{"input", input}});
        });
        // Without a bound the call would wait for minutes; the test fails
        // long before that instead of hanging.
        ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << db_type;
        // get() may be called once per future, so the answer is taken here, after the wait has
        // shown that it is ready.
        EXPECT_THAT(test_support::error_of(answered.get()), HasSubstr(expected)) << db_type;
    }
}

}  // namespace
