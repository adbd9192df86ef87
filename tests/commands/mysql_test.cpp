// MySQL/MariaDB connections through tessarond-invoke against the test server:
// save, test, connect, run scripts, list databases and disconnect, the
// server's own texts, the time-out, and a program without its client library.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mysql_driver/mysql_test_server.h"
#include "support/build_dirs.h"
#include "support/command_calls.h"
#include "support/invoke_process.h"

namespace {

namespace fs = std::filesystem;
using mysql_test::first_column;
using test_support::error_of;
using test_support::execute_query;
using test_support::home_env;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::save_connection;
using test_support::TempDir;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr const char* kChanged = "tessarond://connections-changed";
// The text names the limit, so it fits only queries run with a time-out of 1 second.
constexpr const char* kTimedOut =
    "La consulta superó el tiempo límite (1s). Revisa el plan de ejecución o aumenta el timeout en "
    "Ajustes.";

// Each test has a home folder of its own, so saved connections do not pass from one test to
// another. Programs started with `env()` within one test share that folder.
class MysqlCommands : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = mysql_test::server();
        // An empty host means there is no server. The tests then fail rather than being skipped,
        // and a fatal failure in SetUp keeps the test body from running.
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
    }

    std::map<std::string, std::string> env() const { return home_env(home_); }

    // The password is a parameter so that a test can pass a wrong one. A null database leaves the
    // connection without a default, and the scripts then name theirs in each call.
    Json form(const std::string& password, const Json& database = nullptr) const {
        return Json{{"name", "MariaDB de pruebas"},
                    {"host", server_.host},
                    {"port", server_.port},
                    {"user", server_.user},
                    {"password", password},
                    {"database", database},
                    {"db_type", "mysql"}};
    }

    static bool is_connected(InvokeProcess& app, const std::string& id) {
        Json list = app.call("list_connections");
        for (const auto& view : list["ok"]) {
            if (view["id"] == id) return view["is_connected"].get<bool>();
        }
        // Without this an unknown id would look like a closed connection, and EXPECT_FALSE would
        // pass for the wrong reason. An error answer ends here too, as it has no "ok" list to
        // walk.
        ADD_FAILURE() << "connection " << id << " not listed: " << list.dump();
        return false;
    }

    mysql_test::ServerSettings server_;
    TempDir home_;
};

TEST_F(MysqlCommands, SavesTestsConnectsRunsListsAndDisconnects) {
    mysql_test::ScratchDatabase db("tsq_cmd_flow");
    InvokeProcess app(env());

    // Tests a form that has not been saved; the connection saved next is a separate step and names
    // no database.
    EXPECT_EQ(app.call("test_connection", {{"input", form(server_.password, db.name())}}),
              Json({{"ok", "OK"}}));
    const std::string id = save_connection(app, form(server_.password));
    ASSERT_FALSE(id.empty());
    // Drops the events so far, so that the one found after connect_db cannot stem from saving.
    app.take_events();
    EXPECT_FALSE(is_connected(app, id));

    EXPECT_EQ(app.call("connect_db", {{"connectionId", id}}), Json({{"ok", nullptr}}));
    EXPECT_THAT(app.take_events(), Contains(kChanged));
    EXPECT_TRUE(is_connected(app, id));
    EXPECT_EQ(app.call("active_connections"), Json({{"ok", {id}}}));

    Json created = execute_query(
        app, id,
        "CREATE TABLE pedidos (id INT PRIMARY KEY, cliente VARCHAR(40), total DECIMAL(8,2));\n"
        "INSERT INTO pedidos VALUES (1, 'Núñez', 10.50), (2, NULL, 3.00);\n"
        "UPDATE pedidos SET total = total + 1",
        std::nullopt, db.name());
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    // The count is the sum over the script: 0 for CREATE, 2 for INSERT and 2 for UPDATE.
    EXPECT_EQ(created["ok"]["rows_affected"], 4);
    EXPECT_EQ(created["ok"]["is_select"], false);

    Json rows = execute_query(
        app, id, "SELECT COUNT(*) AS n FROM pedidos; SELECT * FROM pedidos ORDER BY id", 30,
        db.name());
    ASSERT_TRUE(rows.contains("ok")) << rows.dump();
    // Only the last statement's result is returned; the column `n` of the COUNT before it does not
    // appear.
    EXPECT_EQ(rows["ok"]["columns"], Json({"id", "cliente", "total"}));
    // Values arrive as text, integers and decimals alike (10.50 + 1 is "11.50"), while an SQL NULL
    // stays a JSON null and not an empty string.
    EXPECT_EQ(rows["ok"]["rows"], Json::parse(R"([["1","Núñez","11.50"],["2",null,"4.00"]])"));
    EXPECT_EQ(rows["ok"]["rows_affected"], 0);
    EXPECT_EQ(rows["ok"]["is_select"], true);

    // A NUL byte in the last statement: not even the first statement runs.
    EXPECT_EQ(
        error_of(execute_query(
            app, id, std::string("DELETE FROM pedidos; DELETE FROM pedidos\0 WHERE id = 9", 54),
            std::nullopt, db.name())),
        "La consulta contiene un carácter nulo (U+0000) y no se ha ejecutado.");
    // Both rows are still there, so neither DELETE ran. The length 54 above is what carries the
    // NUL and the WHERE after it into the script; a plain literal would have ended at the NUL.
    EXPECT_EQ(execute_query(app, id, "SELECT COUNT(*) FROM pedidos", std::nullopt,
                            db.name())["ok"]["rows"],
              Json::parse(R"([["2"]])"));

    Json names = app.call("list_databases", {{"connectionId", id}});
    ASSERT_TRUE(names.contains("ok")) << names.dump();
    // The server has databases of its own, so the list is searched and not compared as a whole.
    EXPECT_THAT(names["ok"].get<std::vector<std::string>>(), Contains(db.name()));

    EXPECT_EQ(app.call("disconnect_db", {{"connectionId", id}}), Json({{"ok", nullptr}}));
    EXPECT_THAT(app.take_events(), Contains(kChanged));
    // Disconnecting leaves the saved entry in the list; only its state changes. Running a query
    // under the same id must then fail.
    EXPECT_FALSE(is_connected(app, id));
    EXPECT_EQ(error_of(execute_query(app, id, "SELECT 1")), "Conexión no encontrada");
    EXPECT_EQ(app.call("active_connections"), Json({{"ok", Json::array()}}));
}

TEST_F(MysqlCommands, TheServersTextsReachTheUserUnchanged) {
    InvokeProcess app(env());
    // The address is the one the server sees the client come from, so this text holds only for a
    // connection over IPv4 loopback.
    const std::string denied =
        "Access denied for user '" + server_.user + "'@'127.0.0.1' (using password: YES)";
    EXPECT_EQ(error_of(app.call("test_connection", {{"input", form("wrong-password")}})), denied);
    EXPECT_EQ(error_of(app.call("test_connection",
                                {{"input", form(server_.password, "tsq_cmd_missing")}})),
              "Unknown database 'tsq_cmd_missing'");

    // Saving accepts the wrong password; it is found out only on connecting.
    const std::string wrong = save_connection(app, form("wrong-password"));
    app.take_events();
    EXPECT_EQ(error_of(app.call("connect_db", {{"connectionId", wrong}})), denied);
    EXPECT_TRUE(app.take_events().empty());  // nothing opened, nothing announced
    EXPECT_EQ(app.call("active_connections"), Json({{"ok", Json::array()}}));

    const std::string good = save_connection(app, form(server_.password));
    ASSERT_EQ(app.call("connect_db", {{"connectionId", good}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(error_of(execute_query(app, good, "SELECT * FROM mysql.tsq_no_such_table")),
              "Table 'mysql.tsq_no_such_table' doesn't exist");
    // The same connection is used after a failed query, so an error must not have closed it.
    EXPECT_EQ(error_of(execute_query(app, good, "")), "Consulta vacía");
}

// The server allows local files (its default), so only the client's own
// refusal keeps a file of the user's from it: LOAD DATA LOCAL fails with the
// client's text and loads nothing.
TEST_F(MysqlCommands, NoLocalFileGoesToTheServer) {
    // Has to hold first: the refusal expected below reads "server or client", so with the server's
    // setting off it would not show that the client refused.
    ASSERT_EQ(first_column("SELECT @@GLOBAL.local_infile"),
              (std::vector<std::optional<std::string>>{"1"}));
    mysql_test::ScratchDatabase db("tsq_cmd_infile");
    mysql_test::admin("CREATE TABLE tsq_cmd_infile.t (line VARCHAR(200))");
    // The file exists and lies in the test's own home folder, so a missing file cannot be the
    // reason for the failure.
    const fs::path secret = fs::path(home_.path()) / "secret.txt";
    std::ofstream(secret) << "clave privada\n";
    InvokeProcess app(env());
    const std::string id = save_connection(app, form(server_.password, db.name()));
    ASSERT_EQ(app.call("connect_db", {{"connectionId", id}}), Json({{"ok", nullptr}}));

    const Json loaded =
        execute_query(app, id, "LOAD DATA LOCAL INFILE '" + secret.string() + "' INTO TABLE t",
                      std::nullopt, db.name());
    EXPECT_EQ(error_of(loaded),
              "The used command is not allowed because the MariaDB server or client has disabled "
              "the local infile capability")
        << loaded.dump();
    // Checks the table itself and not just the answer: an error reported after some lines had been
    // sent would leave rows here.
    EXPECT_EQ(first_column("SELECT COUNT(*) FROM tsq_cmd_infile.t"),
              (std::vector<std::optional<std::string>>{"0"}));
}

// Waits until no session of the server runs a statement holding `marker`.
bool server_runs_no_statement_like(const std::string& marker) {
    // Watches through a connection of its own, apart from the one under test. If it cannot be
    // opened the answer is false, so the caller's check fails rather than passing unseen.
    auto connection = mysql_driver::mysql_connect(*mysql_test::target());
    if (!connection) return false;
    // At most 100 looks with 100 ms after each, so about ten seconds and the time of the queries.
    // A statement meant to be caught must run longer than that if it is not stopped.
    for (int i = 0; i < 100; ++i) {
        // The query's own text holds the marker as well, so statements that mention PROCESSLIST
        // are left out; otherwise the count would never reach 0. An idle session has a NULL INFO,
        // which LIKE does not match. The marker goes into the SQL as it stands, so it must not
        // contain quotes.
        auto rows = mysql_driver::mysql_query_rows(
            *connection, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%" +
                             marker + "%' AND INFO NOT LIKE '%PROCESSLIST%'");
        // A failed query is not taken for an empty list; it is tried again after the pause.
        if (rows && rows->size() == 1 && mysql_driver::mysql_row_int(rows->front(), 0) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST_F(MysqlCommands, ATimedOutQueryIsStoppedOnTheServer) {
    mysql_test::ScratchDatabase db("tsq_cmd_timeout");
    // InnoDB is transactional, so an insert stopped half-way can be rolled back, which the empty
    // table expected further down depends on.
    mysql_test::admin("CREATE TABLE tsq_cmd_timeout.t (a INT) ENGINE=InnoDB");
    InvokeProcess app(env());
    const std::string id = save_connection(app, form(server_.password, db.name()));
    ASSERT_EQ(app.call("connect_db", {{"connectionId", id}}), Json({{"ok", nullptr}}));

    // The sleep is far longer than the limit and the wait together: 1 second and about 10 against
    // 30. If only the client gave up, the statement would still be listed when the wait ends.
    EXPECT_EQ(error_of(execute_query(app, id, "SELECT SLEEP(30) AS tsq_cmd_sleep_marker", 1)),
              kTimedOut);
    EXPECT_TRUE(server_runs_no_statement_like("tsq_cmd_sleep_marker"));

    // A change that the user was told timed out never commits.
    EXPECT_EQ(error_of(execute_query(
                  app, id, "INSERT INTO t SELECT SLEEP(3) /* tsq_cmd_insert_marker */", 1)),
              kTimedOut);
    // This alone proves little, since a 3-second insert that was never stopped would also leave
    // the list within the wait. The row count below decides.
    EXPECT_TRUE(server_runs_no_statement_like("tsq_cmd_insert_marker"));
    // Gives the insert its full 3 seconds once more, so a late commit would have happened before
    // the rows are counted.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(first_column("SELECT COUNT(*) FROM tsq_cmd_timeout.t"),
              (std::vector<std::optional<std::string>>{"0"}));

    // The same connection goes on working.
    Json after = execute_query(app, id, "SELECT 'sigue'", 1);
    ASSERT_TRUE(after.contains("ok")) << after.dump();
    EXPECT_EQ(after["ok"]["rows"], Json::parse(R"([["sigue"]])"));
}

TEST_F(MysqlCommands, ListsTheClientLibraries) {
    InvokeProcess app(env());
    // The whole answer is compared, so the order of the entries counts too. The raw strings need
    // their `j` delimiter because the label `MySQL (Oracle)` is followed by a quote, which would
    // end a plain raw string.
    EXPECT_EQ(
        app.call("list_mysql_client_libraries"),
        Json::parse(R"j({"ok":[{"id":"libmariadb","label":"MariaDB / MySQL","available":true},)j"
                    R"j({"id":"libmysql","label":"MySQL (Oracle)","available":false},)j"
                    R"j({"id":"libmysql61","label":"MySQL 6.1","available":false}]})j"));
}

struct ProgramRun {
    std::vector<Json> answers;
    std::string err;
    // Stays -1 if the program could not be started or was ended by a signal, so it cannot be
    // mistaken for an exit code.
    int status = -1;
};

// Runs a program with one command per input line; collects its answer lines
// (events left out) and what it wrote to stderr.
ProgramRun run_program(const fs::path& program, const std::vector<Json>& commands,
                       const std::map<std::string, std::string>& extra_env,
                       const TempDir& scratch) {
    // Files instead of pipes: all input is ready before the start, and output of any length cannot
    // block the program while nobody reads. The program has to end by itself at the end of its
    // input.
    const std::string in_path = scratch / "in.txt", out_path = scratch / "out.txt",
                      err_path = scratch / "err.txt";
    {
        // The block closes the stream, so every command is on disk before the program opens the
        // file.
        std::ofstream in(in_path);
        for (const auto& command : commands) in << command.dump() << "\n";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        // Inherited variables that `extra_env` sets are left out here, so each of its names occurs
        // just once in the new environment.
        if (!extra_env.contains(entry.substr(0, entry.find('=')))) env_strings.push_back(entry);
    }
    for (const auto& [k, v] : extra_env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers lead into `env_strings`, so they may be taken only after its last push_back; a
    // later one could move the strings and leave them dangling. The list must end with a null
    // pointer.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program_text = program.string();
    char* argv[] = {program_text.data(), nullptr};
    ProgramRun run;
    pid_t pid = -1;
    if (posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The output files are read only after the program has ended, so they are complete.
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream out(out_path);
    for (std::string line; std::getline(out, line);) {
        // Every line on stdout must be JSON; anything else makes parse throw and the test fail.
        // Events are dropped so that the answers line up with the commands by index.
        Json parsed = Json::parse(line);
        if (!parsed.contains("event")) run.answers.push_back(parsed);
    }
    std::stringstream err;
    // An empty file sets the stream's fail bit, but `str()` still gives the empty text wanted
    // here.
    err << std::ifstream(err_path).rdbuf();
    run.err = err.str();
    return run;
}

TEST_F(MysqlCommands, WithoutItsClientLibraryTheProgramSaysSoAndConnectingFails) {
    // The same program in a folder of its own, without resources beside it.
    TempDir bundle;
    const fs::path program = fs::path(bundle.path()) / "tessarond-invoke";
    fs::copy_file(test_support::binary_dir() / "tessarond-invoke", program);
    Json input = form(server_.password);
    // The id is chosen here because all commands are written before the program starts, so
    // connect_db cannot wait for the one that saving returns.
    input["id"] = "sin-libreria";
    const std::vector<Json> commands = {
        {{"cmd", "list_mysql_client_libraries"}, {"args", Json::object()}},
        {{"cmd", "test_connection"}, {"args", {{"input", input}}}},
        {{"cmd", "save_connection"}, {"args", {{"input", input}}}},
        {{"cmd", "connect_db"}, {"args", {{"connectionId", "sin-libreria"}}}},
    };
    ProgramRun run = run_program(program, commands, env(), home_);
    // A missing client library does not stop the program: it answers all four commands and ends
    // normally.
    EXPECT_EQ(run.status, 0);

    const fs::path e = bundle.path();
    // The folders have to stand in the order the program tries them, as the message lists them in
    // one line. The line break after them in the expected text shows that no further folder
    // follows.
    const std::string folders = (e / "native/mariadb/lib").string() + ", " +
                                (e / "resources").string() + ", " + (e / "resources/lib").string() +
                                ", " + (e / "resources/native/mariadb").string() + ", " +
                                (e / "resources/native/mariadb/lib").string();
    EXPECT_THAT(
        run.err,
        HasSubstr("[tessarond-sql] libmariadb.so.3 no encontrada en el bundle. Rutas probadas: " +
                  folders + "\n"));
    // Must be an ASSERT, since the checks below index the answers.
    ASSERT_EQ(run.answers.size(), 4u) << run.err;
    for (const auto& library : run.answers[0]["ok"])
        EXPECT_EQ(library["available"], false) << library.dump();
    const Json missing = {{"err", "No se encontró libmariadb.so.3 (librería cliente MySQL)"}};
    EXPECT_EQ(run.answers[1], missing);
    // Saving needs no client library, so it succeeds between the two commands that fail for want
    // of one.
    EXPECT_EQ(run.answers[2], Json({{"ok", "sin-libreria"}}));
    EXPECT_EQ(run.answers[3], missing);
}

}  // namespace
