// PostgreSQL connections through tessarond-invoke against the test servers:
// save, test, connect, run scripts, list databases and disconnect in every
// SSL mode, with the user's error texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "postgres/pg_test_server.h"
#include "support/command_calls.h"
#include "support/invoke_process.h"

namespace {

using test_support::error_of;
using test_support::execute_query;
using test_support::home_env;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::save_connection;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives tessarond-invoke with JSON commands and compares its answers, often as exact text, with
// what a PostgreSQL server with TLS and one without should produce. The fixture fetches the server
// settings, form() turns them into a connection input and env() into the child's environment;
// save_connection then yields the id that the later calls pass along. A saved id has to be opened
// with connect_db before a query or listing can use it. Events pile up in the process object until
// take_events drains them, so a test drains first and acts afterwards when it compares events.
constexpr const char* kChanged = "tessarond://connections-changed";

class PostgresCommands : public ::testing::Test {
protected:
    // An empty host stands for a missing server. The fatal failure keeps gtest from running the
    // test body, so the missing server shows up as a failed test and not as a skipped one.
    void SetUp() override {
        server_ = pg_test::server();
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
    }

    // The program trusts the test CA only through the test build's seam.
    std::map<std::string, std::string> env(bool trust_test_ca = true) const {
        std::map<std::string, std::string> vars = home_env(home_);
        // With false the variable stays out of the child's environment, and the server's
        // certificate then fails verification. TlsFailuresAreNotRetriedInClear depends on that.
        if (trust_test_ca) vars["TESSAROND_TEST_PG_CA_FILE"] = server_.ca_file;
        return vars;
    }

    // Both servers share one host and differ by port, so tls_cluster decides whether TLS is on
    // offer while mode decides what the client asks for. Each call returns a fresh object without
    // an id, which tests may alter field by field before saving.
    Json form(const std::string& mode, bool tls_cluster = true) const {
        return Json{{"name", "PG " + mode},
                    {"host", server_.host},
                    {"port", tls_cluster ? server_.tls_port : server_.clear_port},
                    {"user", server_.user},
                    {"password", server_.password},
                    {"database", "postgres"},
                    {"db_type", "postgresql"},
                    {"pg_ssl_mode", mode}};
    }

    // In-process connections of the test itself (no TLS needed for them).
    postgres::PgConfig admin() const { return pg_test::config(server_, "disable"); }

    // Filled by SetUp; env(), form() and admin() read it, so they are of use only after SetUp has
    // run.
    pg_test::Server server_;
    TempDir home_;
};

// One process serves all four cases, so each case has to close what it opened: the check for an
// empty active list after the loop would catch a connection left behind by any of them.
TEST_F(PostgresCommands, EverySslModeSavesTestsConnectsRunsListsAndDisconnects) {
    InvokeProcess app(env());
    struct Case {
        const char* mode;
        bool tls_cluster;
        const char* encrypted;
    };
    // The last column is what the server should report for the session. With prefer it depends on
    // the server: "true" on the TLS port, "false" on the clear one. With disable it stays "false"
    // even though the server offers TLS.
    const Case cases[] = {
        {"disable", true, "false"},
        {"prefer", true, "true"},
        {"require", true, "true"},
        {"prefer", false, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) +
                     (c.tls_cluster ? " on the TLS server" : " on the clear server"));
        const Json input = form(c.mode, c.tls_cluster);
        // Tests the input as typed, before anything is saved. Comparing the dumped text also rules
        // out extra keys in the answer.
        EXPECT_EQ(app.call("test_connection", {{"input", input}}).dump(), "{\"ok\":\"OK\"}");
        const std::string id = save_connection(app, input);
        // Throws away whatever events have gathered so far, so that the next take_events holds
        // just what connect_db caused.
        app.take_events();

        EXPECT_EQ(app.call("connect_db", {{"connectionId", id}}).dump(), "{\"ok\":null}");
        EXPECT_EQ(app.take_events(), std::vector<std::string>{kChanged});
        EXPECT_THAT(app.call("active_connections")["ok"], ::testing::Contains(id));

        // The server is asked about its own side of this very session, so the answer does not rest
        // on what the client believes about encryption.
        Json ssl =
            execute_query(app, id, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
        // The duration differs from run to run, so it is copied from the answer into the expected
        // text. Everything else is compared literally, the order of the keys included.
        EXPECT_EQ(ssl.dump(), std::string("{\"ok\":{\"columns\":[\"ssl\"],\"rows\":[[\"") +
                                  c.encrypted + "\"]],\"rows_affected\":0,\"execution_ms\":" +
                                  ssl["ok"]["execution_ms"].dump() + ",\"is_select\":true}}");

        // A temporary table is visible only in the session that created it, so the four statements
        // must share one session. The same property leaves the name t free for the next case,
        // which opens its own connection.
        Json script = execute_query(app, id,
                                    "CREATE TEMP TABLE t (id int, v text);\n"
                                    "INSERT INTO t VALUES (1, 'uno'), (2, NULL);\n"
                                    "UPDATE t SET v = 'dos' WHERE id = 2;\n"
                                    "SELECT id, v FROM t ORDER BY id");
        // The rows are those of the last statement, with integers as text. Row 2 went in as NULL,
        // so "dos" proves that the UPDATE ran between the INSERT and the SELECT.
        EXPECT_EQ(script["ok"]["rows"].dump(), "[[\"1\",\"uno\"],[\"2\",\"dos\"]]");

        Json databases = app.call("list_databases", {{"connectionId", id}});
        ASSERT_TRUE(databases.contains("ok")) << databases.dump();
        EXPECT_THAT(databases["ok"], ::testing::Contains("postgres"));
        // By default template0 accepts no connections, so a user could not open it from the list.
        EXPECT_THAT(databases["ok"], ::testing::Not(::testing::Contains("template0")));

        EXPECT_EQ(app.call("disconnect_db", {{"connectionId", id}}).dump(), "{\"ok\":null}");
        EXPECT_EQ(app.take_events(), std::vector<std::string>{kChanged});
        // The id is still saved at this point, but a query needs an open connection, not just a
        // saved one.
        EXPECT_EQ(error_of(execute_query(app, id, "SELECT 1")), "Conexión no encontrada");
    }
    EXPECT_THAT(app.call("active_connections")["ok"], ::testing::IsEmpty());
}

// Covers two ways for TLS to fail: a server that does not offer it, and a certificate whose
// authority is unknown to the client.
TEST_F(PostgresCommands, TlsFailuresAreNotRetriedInClear) {
    {
        // The block destroys this process object before the next one starts on the same home
        // directory.
        InvokeProcess trusting(env());
        // The server without TLS cannot serve require.
        const std::string declined =
            error_of(trusting.call("test_connection", {{"input", form("require", false)}}));
        EXPECT_THAT(declined,
                    StartsWith("Error occurred while creating a new object: error performing TLS "
                               "handshake: "));
        // This part is libpq's own wording, carried through behind the program's prefix.
        EXPECT_THAT(declined, HasSubstr("server does not support SSL, but SSL was required"));
        // Nothing stays registered after a test.
        EXPECT_THAT(trusting.call("active_connections")["ok"], ::testing::IsEmpty());
    }
    // The program itself trusts the system's roots only: the test CA's
    // certificate fails in prefer and require alike, and no clear session
    // is tried although the server would accept one.
    InvokeProcess app(env(/*trust_test_ca=*/false));
    // In libpq itself, prefer falls back to a clear session when TLS fails. Here it has to refuse
    // exactly as require does.
    for (const char* mode : {"prefer", "require"}) {
        SCOPED_TRACE(mode);
        // The user reads why in Spanish, the client's text after it.
        const std::string refused = error_of(app.call("test_connection", {{"input", form(mode)}}));
        EXPECT_THAT(refused,
                    StartsWith("El certificado del servidor no es de confianza. Añade su "
                               "autoridad (CA) a los certificados del sistema; «Desactivar SSL» "
                               "envía todo sin cifrar.\nDetalle: Error occurred while creating a "
                               "new object: error performing TLS handshake"));
        EXPECT_THAT(refused,
                    HasSubstr("certificate verify failed: unable to get local issuer certificate"));
        const std::string id = save_connection(app, form(mode));
        // Opening the saved connection must give the same text as testing the unsaved input, so
        // both paths have to word the failure alike.
        EXPECT_EQ(error_of(app.call("connect_db", {{"connectionId", id}})), refused);
    }
    // The same server and process do accept a clear session when asked for one. That shows the
    // refusals above came from the TLS rule and not from a server that turns clear clients away.
    EXPECT_EQ(app.call("test_connection", {{"input", form("disable")}}).dump(), "{\"ok\":\"OK\"}");
}

// Recognised failures get a Spanish sentence with the original text after "Detalle:", while
// others, such as the syntax error, pass through as the server wrote them. In a script of several
// statements, the failing one's position comes first.
TEST_F(PostgresCommands, UserMessagesForRealFailures) {
    InvokeProcess app(env());
    Json wrong = form("require");
    wrong["password"] = "not-the-password";
    const std::string denied = error_of(app.call("test_connection", {{"input", wrong}}));
    EXPECT_THAT(
        denied,
        StartsWith(
            "Acceso denegado: usuario o contraseña incorrectos.\nDetalle: Error occurred while "
            "creating a new object: db error: "));
    const std::string wrong_id = save_connection(app, wrong);
    // A wrong password does not stop the connection from being saved; it shows when the connection
    // is opened, with the same text as in the test.
    EXPECT_EQ(error_of(app.call("connect_db", {{"connectionId", wrong_id}})), denied);
    app.take_events();

    const std::string id = save_connection(app, form("require"));
    ASSERT_EQ(app.call("connect_db", {{"connectionId", id}}).dump(), "{\"ok\":null}");
    EXPECT_EQ(error_of(execute_query(app, id, "SELECT 1; SELECT * FROM nope")),
              "Error en la sentencia 2 de 2 (línea 1): Tabla o vista no encontrada.\nDetalle: "
              "ERROR: relation \"nope\" does not exist\nLa anterior se ejecutó.");
    EXPECT_EQ(error_of(execute_query(app, id, "SELECT nope FROM pg_class")),
              "Columna no encontrada.\nDetalle: ERROR: column \"nope\" does not exist");
    EXPECT_EQ(error_of(execute_query(app, id, "SELEC 1")),
              "ERROR: syntax error at or near \"SELEC\"");
    EXPECT_EQ(error_of(execute_query(app, id, "   ")), "Consulta vacía");
    // No copy is a silent success: there is nothing to send, nowhere to show.
    // A copy of one row has ended before the stop that follows its start.
    EXPECT_THAT(error_of(execute_query(app, id, "COPY (SELECT 1) TO STDOUT")),
                ::testing::AnyOf(
                    "COPY TO STDOUT se ejecutó en el servidor, pero su salida no se muestra aquí",
                    "COPY TO STDOUT no está disponible aquí; no se aplicó ningún cambio"));
    // The server wraps the reason that the client gives for ending the copy, so the Spanish text
    // appears inside the server's English error. Statement 1 has already created the table, hence
    // the closing sentence.
    EXPECT_EQ(error_of(execute_query(app, id, "CREATE TEMP TABLE c (a int); COPY c FROM STDIN")),
              "Error en la sentencia 2 de 2 (línea 1): ERROR: COPY from stdin failed: COPY FROM "
              "STDIN no está disponible aquí\nLa anterior se ejecutó.");
    // Naming another database for one script takes a new server connection, so the failure is a
    // connection error although the saved connection is open. The port is the TLS one because
    // form() picked that server.
    EXPECT_EQ(error_of(execute_query(app, id, "SELECT 1", std::nullopt, "no_such_database")),
              "Error occurred while creating a new object: db error: connection to server at \"" +
                  server_.host + "\", port " + std::to_string(server_.tls_port) +
                  " failed: FATAL:  database \"no_such_database\" does not exist");

    Json refused = form("disable");
    // Nothing is expected to listen on port 1, so the attempt fails at the TCP level, before any
    // login. Mode disable keeps TLS out of the error text.
    refused["port"] = 1;
    EXPECT_THAT(
        error_of(app.call("test_connection", {{"input", refused}})),
        StartsWith(
            "No se puede conectar al servidor PostgreSQL. Verifica host, puerto y que el servicio "
            "esté "
            "activo.\nDetalle: Error occurred while creating a new object: error connecting to "
            "server: "));
}

// The native time-out answers at once, cancels the statement on the server
// and leaves no statement_timeout on the pooled connection.
TEST_F(PostgresCommands, TimeOutCancelsTheStatement) {
    InvokeProcess app(env());
    const std::string id = save_connection(app, form("require"));
    ASSERT_EQ(app.call("connect_db", {{"connectionId", id}}).dump(), "{\"ok\":null}");
    const std::string marker = pg_test::unique_name("sleep");
    // The marker is part of the statement's own text, which is how the probe below finds it in
    // pg_stat_activity among other sessions.
    const std::string sleeper = "SELECT pg_sleep(60), '" + marker + "'";
    // The limit is 1 second against a sleep of 60, so the answer can come only from the time-out.
    EXPECT_EQ(error_of(execute_query(app, id, sleeper, 1)),
              "La consulta superó el tiempo límite (1s). Revisa el plan de ejecución o aumenta el "
              "timeout en "
              "Ajustes.");
    // Without the cancel the statement would run for a minute.
    const std::string probe =
        "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid() "
        "AND query LIKE '%" +
        marker + "%'";
    std::string running;
    // The cancel may take a moment to reach the server, so the probe is repeated up to 200 times,
    // 100 ms apart. Those pauses add up to 20 seconds, well short of the 60 an uncancelled sleep
    // would last. The probe leaves out its own session because its text contains the marker too.
    for (int i = 0; i < 200; ++i) {
        running = execute_query(app, id, probe)["ok"]["rows"].dump();
        if (running == "[[\"0\"]]") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(running, "[[\"0\"]]");
    // Asked several times because a pool may answer from different connections. "0" means that no
    // limit is set.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(execute_query(app, id, "SHOW statement_timeout")["ok"]["rows"].dump(),
                  "[[\"0\"]]");
    }
}

// PG* variables of the environment change nothing: not the address, the
// TLS mode, nor the session's settings.
TEST_F(PostgresCommands, LibpqEnvironmentIsIgnored) {
    auto vars = env();
    // Each of these is a variable that libpq reads for itself, and each is set to a value that
    // would show: another address, no TLS, a time limit, an application name and another database.
    vars["PGHOSTADDR"] = "127.0.0.9";
    vars["PGSSLMODE"] = "disable";
    vars["PGOPTIONS"] = "-c statement_timeout=1234";
    vars["PGAPPNAME"] = "leaked";
    vars["PGDATABASE"] = "template1";
    InvokeProcess app(vars);
    const std::string id = save_connection(app, form("require"));
    ASSERT_EQ(app.call("connect_db", {{"connectionId", id}}).dump(), "{\"ok\":null}");
    // The columns answer the variables in turn: "true" defies PGSSLMODE, "0" PGOPTIONS, the empty
    // name PGAPPNAME and "postgres" PGDATABASE. Getting any answer from the configured server
    // defies PGHOSTADDR.
    EXPECT_EQ(execute_query(
                  app, id,
                  "SELECT ssl, current_setting('statement_timeout'), "
                  "current_setting('application_name'), "
                  "current_database() FROM pg_stat_ssl WHERE pid = pg_backend_pid()")["ok"]["rows"]
                  .dump(),
              "[[\"true\",\"0\",\"\",\"postgres\"]]");
}

// A script sent without a database (absent, null or empty) runs in the
// saved connection's database, and in "postgres" only when the connection
// names none; a database given runs the script there.
TEST_F(PostgresCommands, AScriptWithoutADatabaseRunsInTheConnectionsOwn) {
    // Declared before app and so destroyed after it. PostgreSQL refuses a plain DROP DATABASE
    // while sessions are still connected to it.
    pg_test::ScratchDatabase scratch(admin());
    InvokeProcess app(env());
    Json named = form("require");
    named["name"] = "PG named";
    named["database"] = scratch.name();
    Json unnamed = form("require");
    unnamed["name"] = "PG unnamed";
    unnamed["database"] = "";
    const std::string named_id = save_connection(app, named);
    const std::string unnamed_id = save_connection(app, unnamed);
    for (const std::string& id : {named_id, unnamed_id}) {
        ASSERT_EQ(app.call("connect_db", {{"connectionId", id}}).dump(), "{\"ok\":null}");
    }
    // nullopt leaves the key out of the call, while Json(nullptr) sends an explicit null. The id
    // is a reference, so the two strings above must outlive the table.
    struct Case {
        const char* what;
        const std::string& id;
        std::optional<Json> database;
        std::string runs_in;
    };
    const Case cases[] = {
        {"named, absent", named_id, std::nullopt, scratch.name()},
        {"named, null", named_id, Json(nullptr), scratch.name()},
        {"named, empty", named_id, Json(""), scratch.name()},
        {"named, given", named_id, Json("postgres"), "postgres"},
        {"unnamed, absent", unnamed_id, std::nullopt, "postgres"},
        {"unnamed, empty", unnamed_id, Json(""), "postgres"},
        {"unnamed, given", unnamed_id, Json(scratch.name()), scratch.name()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built by hand so that a missing key, null and "" reach the program as three different
        // inputs.
        Json args = {{"connectionId", c.id}, {"sql", "SELECT current_database()"}};
        if (c.database) args["database"] = *c.database;
        Json answer = app.call("execute_query", args);
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        EXPECT_EQ(answer["ok"]["rows"], Json::array({Json::array({c.runs_in})}));
    }
    // What a tab without a database creates lands in the connection's database.
    ASSERT_TRUE(execute_query(app, named_id, "CREATE TABLE made_here (id int)").contains("ok"));
    // The table was created without naming a database and is looked up with the name given, so
    // finding it proves that both calls reached the same place. to_regclass yields NULL for an
    // unknown table instead of an error, which turns the check into a plain true or false.
    Json found = execute_query(app, named_id, "SELECT to_regclass('public.made_here') IS NOT NULL",
                               std::nullopt, scratch.name());
    EXPECT_EQ(found["ok"]["rows"].dump(), "[[\"true\"]]");
    for (const std::string& id : {named_id, unnamed_id}) {
        app.call("disconnect_db", {{"connectionId", id}});
    }
    // Together with the disconnects, this ends the program's sessions before scratch is destroyed.
    app.finish();
}

// Opening, testing and listing go through the saved database when there is
// one, so an account whose database is not "postgres" is served there.
// Opening, testing and listing go through the maintenance database, so a
// saved database that was dropped since does not cut the user off.
TEST_F(PostgresCommands, TheMaintenanceDatabaseServesOpeningAndListing) {
    // Held by pointer because the database has to disappear in the middle of the test, before the
    // end of the scope.
    auto scratch = std::make_unique<pg_test::ScratchDatabase>(admin());
    const std::string saved_database = scratch->name();
    // Roles belong to the whole cluster, not to one database, so a fixed name could collide with
    // another run's.
    const std::string role = pg_test::unique_name("tsq_cmd");
    {
        auto client = postgres::pg_connect(admin(), "postgres");
        ASSERT_TRUE(client) << client.error().message();
        ASSERT_TRUE(client->simple_query("CREATE ROLE " + role + " LOGIN PASSWORD 'cmd-pw'"));
    }
    InvokeProcess app(env());
    Json input = form("require");
    input["user"] = role;
    input["password"] = "cmd-pw";
    input["database"] = saved_database;
    const std::string id = save_connection(app, input);
    // Dropped after saving, so the stored connection now names a database that no longer exists.
    scratch.reset();  // the saved database is dropped

    EXPECT_EQ(app.call("test_connection", {{"input", input}}).dump(), "{\"ok\":\"OK\"}");
    ASSERT_EQ(app.call("connect_db", {{"connectionId", id}}).dump(), "{\"ok\":null}");
    Json databases = app.call("list_databases", {{"connectionId", id}});
    EXPECT_THAT(databases["ok"], ::testing::Contains("postgres"));

    auto client = postgres::pg_connect(admin(), "postgres");
    ASSERT_TRUE(client);
    // The role is unique to this test, so filtering by it leaves just the program's sessions.
    // DISTINCT folds them into one row for each database; a session opened anywhere else would add
    // a second row.
    auto sessions =
        client->query("SELECT DISTINCT datname FROM pg_stat_activity WHERE usename = $1", {role});
    ASSERT_TRUE(sessions) << sessions.error().message();
    ASSERT_EQ(sessions->rows.size(), 1u);
    EXPECT_EQ(sessions->rows[0][0], "postgres");

    app.call("disconnect_db", {{"connectionId", id}});
    app.finish();
    // Dropping the database did not remove the role. Up to 100 tries, 100 ms apart, give it about
    // 10 seconds; this is cleanup, so the outcome is not asserted.
    for (int i = 0; i < 100; ++i) {
        if (client->simple_query("DROP ROLE " + role)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace
