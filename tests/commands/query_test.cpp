// The query commands through the headless front door, on real SQLite files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sqlite/sqlite_support.h"
#include "support/build_dirs.h"
#include "support/invoke_process.h"

namespace {

using sqlite_test::make_database;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::TempDir;

// The fixtures write their files through SQLite in this process too.
const auto* const kUriOff = ::testing::AddGlobalTestEnvironment(new sqlite_test::UriOffEnvironment);

// Expected once after each successful connect_db and after each disconnect_db, even for a
// connection that is not open. A failed connect_db sends nothing.
constexpr const char* kChanged = "tessarond://connections-changed";
// The text carries the limit in seconds, so it fits only calls made with a time-out of 1.
constexpr const char* kTimeoutMessage =
    "La consulta superó el tiempo límite (1s). Revisa el plan de ejecución o aumenta el timeout en "
    "Ajustes.";
// The recursion has no end condition and COUNT(*) must read every row before it returns one, so
// the statement runs until something interrupts it.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c";

// A saved connection as the saved-connections file keeps it.
Json saved_connection(const std::string& id, const std::string& host, const std::string& db_type) {
    Json c = Json::object();
    c["id"] = id;
    c["name"] = id;
    // For SQLite the host field carries the path of the database file; port and user play no part.
    c["host"] = host;
    c["port"] = 0;
    c["user"] = "";
    c["password_enc"] = "";
    c["database"] = nullptr;
    c["db_type"] = db_type;
    c["mysql_client_lib"] = "libmariadb";
    c["pg_ssl_mode"] = "prefer";
    c["color"] = nullptr;
    c["favorite"] = false;
    c["created_at"] = "1700000000";
    return c;
}

// Gives each test its own directory with a database of two rows and a connections file that
// already knows "shop" and "gone". Tests can therefore call connect_db without saving anything
// first.
class QueryCommands : public ::testing::Test {
protected:
    void SetUp() override {
        db_path_ = dir_ / "shop.db";
        // The ids are assigned in order: 1 is 'uno' at 1.5 and 2 is 'dos' without a price. The
        // counts and updates in the tests rely on these two rows.
        make_database(db_path_,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, price REAL);"
                      "INSERT INTO t(name, price) VALUES ('uno', 1.5), ('dos', NULL);");
        // No file is ever created for "gone", which makes it the case of a database that has
        // vanished.
        save({saved_connection("shop", db_path_, "sqlite"),
              saved_connection("gone", dir_ / "none.db", "sqlite")});
    }

    // Replaces the whole file, so a second call drops the entries of the first. The stream is a
    // temporary and closes at the end of the statement, which leaves the file complete for a
    // process started afterwards.
    void save(const Json& connections) {
        std::filesystem::create_directories(dir_ / "config/TessarondSQL");
        std::ofstream(dir_ / "config/TessarondSQL/connections.json") << connections.dump(2);
    }

    std::map<std::string, std::string> env() const {
        // Both directories lie inside the test's own, so the user's own configuration is not
        // touched. The first must match the place where save() writes.
        return {{"XDG_CONFIG_HOME", dir_ / "config"}, {"XDG_DATA_HOME", dir_ / "data"}};
    }

    // Targets "shop", which must be open. The time-out key is left out when none is given, which
    // is a different input from an explicit 0.
    Json query(InvokeProcess& app, const std::string& sql,
               std::optional<int> timeout = std::nullopt) {
        Json args = {{"connectionId", "shop"}, {"database", nullptr}, {"sql", sql}};
        if (timeout) args["timeoutSec"] = *timeout;
        return app.call("execute_query", args);
    }

    TempDir dir_;
    std::string db_path_;
};

// The braces at the call decide the shape: ok("shop") expects a plain string, ok({"shop"}) an
// array with one element.
Json ok(Json value) { return Json{{"ok", std::move(value)}}; }
Json err(std::string message) { return Json{{"err", std::move(message)}}; }

// The duration cannot be predicted, so it is checked to be an unsigned integer and then removed,
// leaving the rest to be compared whole. Error answers pass through unchanged.
Json without_time(Json answer) {
    if (answer.contains("ok")) {
        EXPECT_TRUE(answer["ok"]["execution_ms"].is_number_unsigned()) << answer.dump();
        answer["ok"].erase("execution_ms");
    }
    return answer;
}

TEST_F(QueryCommands, ConnectQueryListDisconnect) {
    InvokeProcess app(env());
    EXPECT_EQ(app.call("active_connections"), ok(Json::array()));
    // Reuses an id that the fixture already stored, and the answer must be that same id. The type
    // is spelled "SQLite3" here and "sqlite" in the file, and the connection has to open with
    // either.
    Json input = {{"id", "shop"}, {"name", "Tienda"}, {"host", db_path_},    {"port", 0},
                  {"user", ""},   {"password", ""},   {"db_type", "SQLite3"}};
    ASSERT_EQ(app.call("save_connection", {{"input", input}}), ok("shop"));
    app.take_events();
    EXPECT_EQ(app.call("connect_db", {{"connectionId", "shop"}}), ok(nullptr));
    EXPECT_EQ(app.take_events(), std::vector<std::string>{kChanged});
    EXPECT_EQ(app.call("active_connections"), ok({"shop"}));

    EXPECT_EQ(
        without_time(query(app, "SELECT name, price FROM t ORDER BY id")),
        ok(Json::parse(
            R"({"columns":["name","price"],"rows":[["uno","1.5"],["dos",null]],"rows_affected":0,"is_select":true})")));
    // The 3 is the sum over the script: two rows inserted and one updated. The trailing comment
    // must not count as a statement of its own.
    EXPECT_EQ(without_time(query(app,
                                 "INSERT INTO t(name) VALUES ('tres'), ('cuatro'); UPDATE t SET "
                                 "price = 2 WHERE id = 1; -- fin",
                                 30)),
              ok(Json::parse(R"({"columns":[],"rows":[],"rows_affected":3,"is_select":false})")));
    // Of two SELECTs, the answer shows the last. The leading comment must not keep the script from
    // counting as a query.
    EXPECT_EQ(
        without_time(query(app, "-- listado\nSELECT COUNT(*) AS n FROM t; SELECT 'último' AS u")),
        ok(Json::parse(
            R"({"columns":["u"],"rows":[["último"]],"rows_affected":0,"is_select":true})")));
    EXPECT_EQ(query(app, "  ;  /* nada */ "), err("Consulta vacía"));
    EXPECT_EQ(query(app, "SELECT * FROM nope"), err("no such table: nope"));
    // SQLite would run the text before a NUL byte: this would delete row 1.
    EXPECT_EQ(query(app, std::string("DELETE FROM t WHERE id = 1\0 AND name = 'no-such'", 48)),
              err("La consulta contiene un carácter nulo (U+0000) y no se ha ejecutado."));
    EXPECT_EQ(without_time(query(app, "SELECT COUNT(*) FROM t WHERE id = 1"))["ok"]["rows"],
              Json::parse(R"([["1"]])"));

    // REAL values by their shortest digits written out, as stored and as
    // computed: never the binary value's exact expansion, never an exponent.
    ASSERT_EQ(query(app, "UPDATE t SET price = 1e300 WHERE id = 2")["ok"]["rows_affected"], 1);
    // The literal 18446744073709551616 is 2 to the power of 64. Its shortest digits are
    // 18446744073709552, which are then padded with zeros to 20 places. In the same way 1e300
    // becomes a 1 with 300 zeros and 1e-7 becomes 0.0000001.
    EXPECT_EQ(without_time(query(app,
                                 "SELECT price, 18446744073709551616.0, -1.8446744073709552e19, "
                                 "0.1, 1e-7 FROM t WHERE id = 2"))["ok"]["rows"],
              Json::array({Json::array({"1" + std::string(300, '0'), "18446744073709552000",
                                        "-18446744073709552000", "0.1", "0.0000001"})}));

    EXPECT_EQ(app.call("list_databases", {{"connectionId", "shop"}}), ok({"main"}));
    EXPECT_EQ(app.call("disconnect_db", {{"connectionId", "shop"}}), ok(nullptr));
    EXPECT_EQ(app.take_events(), std::vector<std::string>{kChanged});
    EXPECT_EQ(query(app, "SELECT 1"), err("Conexión no encontrada"));
    EXPECT_EQ(app.call("list_databases", {{"connectionId", "shop"}}),
              err("Conexión no encontrada"));
    EXPECT_EQ(app.call("active_connections"), ok(Json::array()));

    // Closing what is not open is no error and still tells the front end.
    EXPECT_EQ(app.call("disconnect_db", {{"connectionId", "shop"}}), ok(nullptr));
    EXPECT_EQ(app.take_events(), std::vector<std::string>{kChanged});
}

TEST_F(QueryCommands, ConnectFailuresRegisterNothing) {
    InvokeProcess app(env());
    EXPECT_EQ(app.call("connect_db", {{"connectionId", "nobody"}}), err("Conexión no encontrada"));
    EXPECT_EQ(app.call("connect_db", {{"connectionId", "gone"}}),
              err("Archivo no encontrado: " + (dir_ / "none.db")));
    // SQLite can create a missing file when it opens one, which would leave an empty database
    // behind and hide the error from the user.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "none.db"));
    EXPECT_TRUE(app.take_events().empty());
    EXPECT_EQ(app.call("active_connections"), ok(Json::array()));
}

TEST_F(QueryCommands, ReconnectReplacesTheEntry) {
    InvokeProcess app(env());
    ASSERT_EQ(app.call("connect_db", {{"connectionId", "shop"}}), ok(nullptr));
    // The script ends without COMMIT, so the transaction stays open on the connection, holding one
    // row that is not yet stored.
    ASSERT_EQ(query(app, "BEGIN; INSERT INTO t(name) VALUES ('pendiente')")["ok"]["rows_affected"],
              1);
    ASSERT_EQ(app.call("connect_db", {{"connectionId", "shop"}}), ok(nullptr));
    // One event for each of the two connects: replacing an open connection adds none for the
    // closing of the old one.
    EXPECT_EQ(app.take_events().size(), 2u);
    // The old connection closed and its open transaction was rolled back.
    EXPECT_EQ(query(app, "SELECT COUNT(*) FROM t")["ok"]["rows"], Json::parse(R"([["2"]])"));
}

TEST_F(QueryCommands, TimeOutStopsTheScriptAndTheFileStaysUsable) {
    InvokeProcess app(env());
    ASSERT_EQ(app.call("connect_db", {{"connectionId", "shop"}}), ok(nullptr));
    // The endless query comes first, so the INSERT could run only if the script went on after the
    // interruption.
    EXPECT_EQ(query(app, std::string(kEndless) + "; INSERT INTO t(name) VALUES ('tarde')", 1),
              err(kTimeoutMessage));
    // The next command runs at once on the same connection, and nothing of
    // the stopped script was applied afterwards.
    EXPECT_EQ(query(app, "SELECT COUNT(*) FROM t WHERE name = 'tarde'")["ok"]["rows"],
              Json::parse(R"([["0"]])"));
    // A limit that is not reached must not disturb the statement, and the earlier interruption
    // must not carry over to it.
    EXPECT_EQ(query(app, "INSERT INTO t(name) VALUES ('luego')", 30)["ok"]["rows_affected"], 1);
    // Zero means no limit.
    EXPECT_EQ(query(app, "SELECT 1 AS x", 0)["ok"]["rows"], Json::parse(R"([["1"]])"));
}

// Runs one session of tessarond-invoke as an unprivileged user (the system
// administrator may write to any file, read-only or not).
std::vector<Json> run_as_nobody(const std::map<std::string, std::string>& env,
                                const std::vector<Json>& calls, const std::string& dir) {
    // One call per line. The file is closed below before the command starts, so that the child
    // reads all of it.
    std::ofstream input(dir + "/in.txt");
    for (const Json& call : calls) input << call.dump() << "\n";
    input.close();
    // Switching users with runuser needs root. Without root, the current user is already bound by
    // the file modes.
    std::string command = geteuid() == 0 ? "runuser -u nobody -- env" : "env";
    for (const auto& [k, v] : env) command += " " + k + "='" + v + "'";
    // The outer shell opens both redirections before runuser starts, so nobody needs no rights to
    // these two files. The paths stand in single quotes and must not contain one themselves.
    command += " '" + (test_support::binary_dir() / "tessarond-invoke").string() + "' < '" + dir +
               "/in.txt' > '" + dir + "/out.txt'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream output(dir + "/out.txt");
    std::vector<Json> answers;
    for (std::string line; std::getline(output, line);) {
        Json parsed = Json::parse(line);
        // Events arrive on the same stream as answers. Leaving them out keeps answers[i] matched
        // to calls[i].
        if (!parsed.contains("event")) answers.push_back(parsed);
    }
    return answers;
}

TEST_F(QueryCommands, ReadOnlyAndUnreadableFiles) {
    const std::string locked_path = dir_ / "locked.db";
    make_database(locked_path, "CREATE TABLE x(a)");
    // The modes change only after make_database has written its content: 0444 leaves reading to
    // everyone, 0000 leaves nothing.
    ASSERT_EQ(chmod(db_path_.c_str(), 0444), 0);
    ASSERT_EQ(chmod(locked_path.c_str(), 0000), 0);
    save({saved_connection("shop", db_path_, "sqlite"),
          saved_connection("locked", locked_path, "sqlite")});
    // The other user must be able to enter the directory to reach the files in it.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    if (geteuid() == 0) {
        // The program gets its configuration as its own, while the database files keep their
        // owner, so that their modes still bind nobody.
        ASSERT_EQ(std::system(("chown -R nobody '" + (dir_ / "config") + "'").c_str()), 0);
    }

    auto call = [](const std::string& cmd, Json args) {
        return Json{{"cmd", cmd}, {"args", std::move(args)}};
    };
    const auto answers = run_as_nobody(
        env(),
        {call("connect_db", {{"connectionId", "shop"}}),
         call("execute_query", {{"connectionId", "shop"}, {"sql", "SELECT COUNT(*) FROM t"}}),
         call("execute_query",
              {{"connectionId", "shop"}, {"sql", "INSERT INTO t(name) VALUES ('no')"}}),
         call("connect_db", {{"connectionId", "locked"}})},
        dir_.path());
    // Fatal, because the lines below index the answers by position.
    ASSERT_EQ(answers.size(), 4u);
    // A read-only file still opens and answers queries; just the INSERT is refused. The file
    // without any permission already fails in connect_db.
    EXPECT_EQ(answers[0], ok(nullptr));
    EXPECT_EQ(answers[1]["ok"]["rows"], Json::parse(R"([["2"]])"));
    EXPECT_EQ(answers[2], err("La base de datos está en solo lectura."));
    EXPECT_EQ(answers[3],
              err("No se puede abrir el archivo SQLite.\nDetalle: unable to open database file: " +
                  locked_path));
}

}  // namespace
