// The driver against the real test servers: TLS, values, the query core's
// rules, connections that come back clean, cancellation, the pool under
// load, error texts and the catalogue reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "pg_test_server.h"
#include "postgres/internal.h"

namespace {

using pg_test::rows_of;
using pg_test::run;
using pg_test::run_error;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixture for tests that talk to live servers. SetUp copies the server description into server_
// and installs the test CA; the tests derive their configs from that copy. The CA file is set
// through a free function and so outlives a test, which is why TearDown resets it and every change
// of trust goes together with an eviction of the pools.
class PgServer : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = pg_test::server();
        // GTEST_FAIL returns from SetUp, and googletest skips the body of a test whose SetUp
        // failed fatally, so no test runs with an empty host. TearDown still runs.
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
        trust_test_ca();
    }
    // Only the CA path is put back here. Pools built during the test stay cached until the next
    // SetUp evicts them through trust_test_ca().
    void TearDown() override { postgres::testing::set_ca_file(""); }

    // Pools keep the trust they were built with: start afresh.
    void evict_all() {
        // Both clusters are evicted, the one with TLS and the one without, because a test may have
        // used either before the trust changes.
        postgres::pg_pool_evict(pg_test::config(server_, "prefer", true));
        postgres::pg_pool_evict(pg_test::config(server_, "prefer", false));
    }
    // Used by SetUp and by each trusted case of TlsMatrix. Evicting as well as setting the file
    // means the next run builds its pool, and does its handshake, under the test CA.
    void trust_test_ca() {
        evict_all();
        postgres::testing::set_ca_file(server_.ca_file);
    }
    // Counterpart of trust_test_ca() for the cases in which the server's certificate must be
    // refused.
    void trust_system_only() {
        // With this variable set the test fails here, before the pools or the CA path are touched.
        // ASSERT_ macros return from the enclosing function, so a helper that uses them has to
        // return void.
        ASSERT_EQ(std::getenv("TESSAROND_TEST_PG_CA_FILE"), nullptr);
        evict_all();
        postgres::testing::set_ca_file("");
    }

    // Each call returns a new config, so a test can change user, password, port or mode on its
    // copy without affecting later calls. The mode is "require": a connection made with it never
    // falls back to clear text.
    postgres::PgConfig admin() const { return pg_test::config(server_, "require"); }

    // Filled by SetUp before anything reads it; admin() and evict_all() build their configs from
    // it.
    pg_test::Server server_;
};

// ------------------------------------------------------------------- TLS

TEST_F(PgServer, TlsMatrix) {
    // One row of the connection matrix. When connects is false, encrypted is not looked at and
    // failure must be set, since it is handed to HasSubstr; when connects is true, failure and
    // said are ignored.
    struct Case {
        const char* name;
        const char* mode;
        // Picks between the two test clusters: true for the one that offers TLS, false for the one
        // that does not.
        bool tls_cluster;
        // Whether the test CA is installed for this case; otherwise trust_system_only() runs and
        // the server's certificate has no known issuer.
        bool trusted;
        const char* host;  // nullptr: the server's address
        bool connects;
        // Compared with what the server reports about the session, not with what the client
        // believes.
        bool encrypted;
        const char* failure;  // part of the failure text
        const char* said;     // first line of its translation; nullptr: left as it is
    };
    // What the user reads of each refusal: its first line.
    const char* untrusted =
        "El certificado del servidor no es de confianza. Añade su autoridad (CA) a los "
        "certificados del sistema; «Desactivar SSL» envía todo sin cifrar.";
    // Expected for both modes when the certificate is trusted but names another host.
    const char* other_host = "El certificado del servidor es de otro nombre de host.";
    const Case cases[] = {
        {"prefer, server without TLS: clear", "prefer", false, true, nullptr, true, false, nullptr,
         nullptr},
        {"disable, server with TLS: clear", "disable", true, true, nullptr, true, false, nullptr,
         nullptr},
        {"prefer, trusted certificate: TLS", "prefer", true, true, nullptr, true, true, nullptr,
         nullptr},
        {"require, trusted certificate: TLS", "require", true, true, nullptr, true, true, nullptr,
         nullptr},
        {"require by host name: TLS", "require", true, true, "localhost", true, true, nullptr,
         nullptr},
        {"prefer, untrusted certificate: no clear retry", "prefer", true, false, nullptr, false,
         false, "certificate verify failed: unable to get local issuer certificate", untrusted},
        {"require, untrusted certificate", "require", true, false, nullptr, false, false,
         "certificate verify failed: unable to get local issuer certificate", untrusted},
        {"prefer, certificate for another name", "prefer", true, true, "127.0.0.2", false, false,
         "does not match host name", other_host},
        {"require, certificate for another name", "require", true, true, "127.0.0.2", false, false,
         "does not match host name", other_host},
        {"require, server without TLS", "require", false, true, nullptr, false, false,
         "server does not support SSL, but SSL was required", nullptr},
    };
    for (const auto& c : cases) {
        // Adds the case name to any failure message from this pass of the loop.
        SCOPED_TRACE(c.name);
        // Trust is set again for every case, even when it does not change, because both helpers
        // also evict the pools. Without that, a connection opened by a trusted case could answer
        // for the untrusted one that follows, with no handshake at all.
        if (c.trusted) {
            trust_test_ca();
        } else {
            trust_system_only();
        }
        auto config = pg_test::config(server_, c.mode, c.tls_cluster);
        // Only the host changes; port and credentials stay those of the chosen cluster.
        if (c.host) config.host = c.host;
        // Filtering pg_stat_ssl by the session's own backend pid yields exactly one row. The
        // version is NULL on a clear connection, and coalesce turns that into empty text.
        auto result =
            postgres::pg_run_script(config, {.sql = "SELECT ssl, coalesce(version, '') FROM "
                                                    "pg_stat_ssl WHERE pid = pg_backend_pid()"});
        if (!c.connects) {
            ASSERT_FALSE(result);
            // Every refusal in the matrix, even the server that has no TLS to offer, is reported
            // as a failed handshake with this same prefix.
            EXPECT_THAT(result.error().message(),
                        StartsWith("Error occurred while creating a new object: error performing "
                                   "TLS handshake: "));
            EXPECT_THAT(result.error().message(), HasSubstr(c.failure));
            // A recognised text becomes a translated first line followed by "Detalle: " and the
            // untouched original. A text without a translation comes back unchanged, as in the
            // last case.
            const std::string said = postgres::pg_error_message(result.error().message());
            if (c.said) {
                EXPECT_EQ(said, std::string(c.said) + "\nDetalle: " + result.error().message());
            } else {
                EXPECT_EQ(said, result.error().message());
            }
            // A refused case has no rows to check.
            continue;
        }
        ASSERT_TRUE(result) << result.error().message();
        auto rows = util::Json::parse(result->rows_json.text());
        ASSERT_EQ(rows.size(), 1u);
        // Cells arrive as text, so the boolean is the string "true" and not a JSON true.
        if (c.encrypted) {
            EXPECT_EQ(rows[0][0], "true");
            EXPECT_THAT(rows[0][1].get<std::string>(), ::testing::AnyOf("TLSv1.2", "TLSv1.3"));
        } else {
            EXPECT_EQ(rows[0][0], "false");
        }
    }
}

// ---------------------------------------------------------------- values

TEST_F(PgServer, ValuesAreTextCells) {
    pg_test::ScratchDatabase db(admin());
    auto config = admin();
    // A domain has its own type in the catalogue. The false::flag cell below checks that it still
    // reads "false", like the boolean underneath.
    run(config, db.name(), "CREATE DOMAIN flag AS boolean");
    // One column per kind of value. Some conversions to keep: json loses its spaces and has its
    // keys sorted, just like jsonb; 1e300 is written out as a 1 and 300 zeros; 0.1::real stays
    // "0.1" without the extra digits of a wider float; char(3) keeps its padding. A SQL NULL
    // becomes a JSON null, but a NULL inside an array stays part of the array's text.
    auto result = run(
        config, db.name(),
        "SELECT 12.50::numeric, DATE '2024-02-29', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid, "
        "'{\"b\": 1, \"a\": [2, 2.5]}'::json, '{\"b\": 1, \"a\": 2}'::jsonb, ARRAY[1, 2, "
        "NULL]::int[], "
        "'\\x010203'::bytea, ''::bytea, NULL::text, NULL::int, true, false::flag, 0.1::real, "
        "3::float8, 1e300::float8, 'NaN'::float8, '-Infinity'::float8, "
        "9223372036854775807::bigint, "
        "-5::smallint, 'texto ñ'::varchar, 'x'::char(3), TIMESTAMP '2024-01-02 03:04:05', "
        "INTERVAL '1 day', '10.0.0.1'::inet");
    EXPECT_EQ(rows_of(result),
              "[[\"12.50\",\"2024-02-29\",\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\",\"{\\\"a\\\":[2,"
              "2.5],\\\"b\\\":1}\","
              "\"{\\\"a\\\":2,\\\"b\\\":1}\",\"{1,2,NULL}\",\"<bytea 3 bytes>\",\"<bytea 0 "
              "bytes>\",null,null,\"true\","
              "\"false\",\"0.1\",\"3\",\"1" +
                  std::string(300, '0') +
                  "\",\"NaN\",\"-inf\",\"9223372036854775807\",\"-5\",\"texto ñ\",\"x  \","
                  "\"2024-01-02 03:04:05\",\"1 day\",\"10.0.0.1\"]]");
    // Several of these columns share a name, such as the two bytea ones, so the count of 24 also
    // shows that equal names are not merged.
    EXPECT_EQ(result["columns"].size(), 24u);
    // The older escape form of bytea counts bytes the same way.
    EXPECT_EQ(
        rows_of(run(config, db.name(), "SET bytea_output = escape; SELECT '\\x61005c'::bytea")),
        "[[\"<bytea 3 bytes>\"]]");
}

// ------------------------------------------------------------ query core

TEST_F(PgServer, ScriptResultRules) {
    pg_test::ScratchDatabase db(admin());
    auto config = admin();
    const std::string& d = db.name();
    // Three rows to start with; the counts expected further down depend on what each later step
    // does to them.
    run(config, d,
        "CREATE TABLE t (id int PRIMARY KEY, v text); INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, "
        "'c')");

    // With several SELECTs only the last one's columns and rows are returned.
    auto two = run(config, d, "SELECT 1 AS a; SELECT 2 AS b");
    EXPECT_EQ(two["columns"].dump(), "[\"b\"]");
    EXPECT_EQ(rows_of(two), "[[\"2\"]]");
    // A row that was read does not count as affected.
    EXPECT_EQ(two["rows_affected"], 0);
    EXPECT_EQ(two["is_select"], true);

    // A query without rows still names its columns.
    auto none = run(config, d, "SELECT v FROM t WHERE false");
    EXPECT_EQ(none["columns"].dump(), "[\"v\"]");
    EXPECT_EQ(rows_of(none), "[]");
    EXPECT_EQ(none["is_select"], true);

    // Counts add up over the script: the UPDATE touches ids 1 and 2, the DELETE removes id 3, so 2
    // + 1 = 3. Ids 1 and 2 remain.
    auto changes = run(config, d, "UPDATE t SET v = 'x' WHERE id < 3; DELETE FROM t WHERE id = 3");
    EXPECT_EQ(changes["rows_affected"], 3);
    EXPECT_EQ(changes["is_select"], false);
    EXPECT_EQ(changes["columns"].dump(), "[]");

    // A result set wins even when it is not the last statement. The UPDATE changes two rows, yet
    // rows_affected stays 0 because the answer is the SELECT's row.
    auto select_then_update = run(config, d, "SELECT count(*) FROM t; UPDATE t SET v = 'y'");
    EXPECT_EQ(rows_of(select_then_update), "[[\"2\"]]");
    EXPECT_EQ(select_then_update["rows_affected"], 0);

    // The rows of a RETURNING clause are the answer, as the server sends them.
    auto returning = run(config, d, "INSERT INTO t VALUES (7, 'r') RETURNING id");
    EXPECT_EQ(returning["is_select"], true);
    EXPECT_EQ(returning["columns"].dump(), "[\"id\"]");
    EXPECT_EQ(rows_of(returning), "[[\"7\"]]");

    // Dollar-quoted bodies keep their semicolons; comments before a SELECT
    // do not hide it.
    auto function = run(
        config, d,
        "CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql;\n"
        "CREATE FUNCTION g() RETURNS int AS $body$ BEGIN RETURN 2; END; $body$ LANGUAGE plpgsql;\n"
        "-- listado\nSELECT f(), g()");
    // Both functions answer only if each body reached the server whole; a split at the semicolons
    // inside $$ or $body$ would have broken the CREATE statements.
    EXPECT_EQ(rows_of(function), "[[\"1\",\"2\"]]");

    // Rows arrive one by one: a failure after some of them fails the
    // statement, and the connection takes the next command.
    EXPECT_EQ(run_error(config, d, "SELECT 10 / (3 - g) FROM generate_series(1, 5) g"),
              "ERROR: division by zero");
    // 10 / 8 and 10 / 7 are both 1 in integer division. The failing query above got two rows out,
    // 10 / 2 and 10 / 1, before g = 3 divided by zero; none of them may show up here.
    EXPECT_EQ(rows_of(run(config, d, "SELECT 10 / (9 - g) FROM generate_series(1, 2) g")),
              "[[\"1\"],[\"1\"]]");

    // Separators, blanks and comments leave nothing to run, and the driver answers with its own
    // text, not a server's "ERROR: " line.
    EXPECT_EQ(run_error(config, d, "  ;  ; "), "Consulta vacía");
    EXPECT_EQ(run_error(config, d, "-- solo un comentario"), "Consulta vacía");

    // No database, or an empty one, is "postgres".
    for (std::optional<std::string> database :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        // Calls pg_run_script directly, so that the database can be left out as well as given as
        // an empty string.
        auto r = postgres::pg_run_script(
            config, {.database = database, .sql = "SELECT current_database()"});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->rows_json.text(), "[[\"postgres\"]]");
    }

    // Every run starts on the schema public, whatever an earlier one set.
    run(config, d, "CREATE SCHEMA s; SET search_path TO s");
    EXPECT_EQ(rows_of(run(config, d, "SELECT current_schema()")), "[[\"public\"]]");

    // The time-out becomes the server's statement_timeout for the run; one
    // too large for the server leaves the server without a limit.
    EXPECT_EQ(rows_of(run(config, d, "SHOW statement_timeout", 30)), "[[\"30s\"]]");
    // 18446744073709551 seconds are 18446744073709551000 milliseconds. That still fits in 64
    // unsigned bits, but lies far beyond the 32-bit integer range of statement_timeout. SHOW
    // prints "0", which in PostgreSQL means no limit.
    EXPECT_EQ(rows_of(run(config, d, "SHOW statement_timeout", 18446744073709551ULL)), "[[\"0\"]]");

    // COPY neither sends nor receives data here, and fails either way, the
    // rest of the script unrun; the connection stays usable. A copy to the
    // client is stopped at once; a short one has finished by then.
    const auto copy_out_refused =
        AnyOf("COPY TO STDOUT no está disponible aquí; no se aplicó ningún cambio",
              "COPY TO STDOUT se ejecutó en el servidor, pero su salida no se muestra aquí");
    // The DELETE behind each COPY is the probe: had the script gone on, the row count checked
    // below would drop to zero.
    EXPECT_THAT(run_error(config, d, "COPY (SELECT id FROM t) TO STDOUT; DELETE FROM t"),
                copy_out_refused);
    EXPECT_THAT(run_error(config, d, "COPY t TO STDOUT; DELETE FROM t"), copy_out_refused);
    // The server wraps the reason that the client gives for breaking off the copy, so its English
    // prefix and the driver's Spanish text end up in one message.
    EXPECT_EQ(run_error(config, d, "COPY t FROM STDIN; DELETE FROM t"),
              "ERROR: COPY from stdin failed: COPY FROM STDIN no está disponible aquí");
    // Ids 1, 2 and 7 are still there, so none of the three DELETEs ran.
    EXPECT_EQ(rows_of(run(config, d, "SELECT count(*) FROM t")), "[[\"3\"]]");

    // A NUL byte would cut the statement short: it is refused, not sent.
    EXPECT_EQ(run_error(config, d, std::string("DELETE FROM t\0 WHERE id = 1", 27)),
              "error encoding message to server");
    EXPECT_EQ(rows_of(run(config, d, "SELECT count(*) FROM t")), "[[\"3\"]]");
}

// A connection goes back to the pool clean, whatever the run did; the pool
// hands the same connection out again (one idle connection, so the backend
// pid shows it is the same session).
TEST_F(PgServer, ConnectionsComeBackClean) {
    pg_test::ScratchDatabase db(admin());
    auto config = admin();
    const std::string& d = db.name();
    // Holds the whole JSON text of the answer, for instance [["1234"]], not the bare number. The
    // helpers below and the pid extraction near the end rely on that shape.
    const std::string pid =
        rows_of(run(config, d, "CREATE TABLE t (a int); SELECT pg_backend_pid()::text"));
    ASSERT_FALSE(pid.empty());
    // Puts the backend pid next to the probed value, so one comparison proves both that the
    // session is the same and that its state is clean.
    auto same_session = [&](const std::string& probe) {
        return rows_of(run(config, d, "SELECT pg_backend_pid()::text, " + probe));
    };
    // Drops the closing "]]" and appends a second cell: [["1234"]] with the value 0 becomes
    // [["1234","0"]].
    auto with_pid = [&](const std::string& value) {
        return pid.substr(0, pid.size() - 2) + ",\"" + value + "\"]]";
    };

    // The server's limit ended the statement; later runs have none.
    auto timed_out = postgres::pg_run_script(
        config, {.database = d, .sql = "SELECT pg_sleep(3)", .timeout_sec = 1});
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message(), "ERROR: canceling statement due to statement timeout");
    // The one-second limit belonged to the run before; the same session now shows no limit.
    EXPECT_EQ(same_session("current_setting('statement_timeout')"), with_pid("0"));

    // A transaction the script left open is rolled back.
    run(config, d, "BEGIN; INSERT INTO t VALUES (1)");
    EXPECT_EQ(same_session("(SELECT count(*) FROM t)::text"), with_pid("0"));

    // So is a failed one, which would refuse every later statement.
    EXPECT_THAT(run_error(config, d, "BEGIN; INSERT INTO t VALUES (2); SELECT 1/0"),
                HasSubstr("division by zero"));
    EXPECT_EQ(same_session("(SELECT count(*) FROM t)::text"), with_pid("0"));

    // A stop cancels the running statement on the server.
    auto stop = std::make_shared<sql::StopSignal>();
    // The pause gives the run time to get its connection and start pg_sleep, so that the stop
    // meets a running statement and not one that has yet to begin.
    std::thread timer([stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop->stop();
    });
    auto cancelled = postgres::pg_run_script(
        config, {.database = d, .sql = "SELECT pg_sleep(30)", .timeout_sec = 30, .stop = stop});
    // Joined before the first ASSERT: a fatal assertion returns from the test, and destroying a
    // thread that is still joinable ends the process.
    timer.join();
    ASSERT_FALSE(cancelled);
    // "user request" tells this ending apart from the limit, which would read "statement timeout"
    // as in the first check.
    EXPECT_EQ(cancelled.error().message(), "ERROR: canceling statement due to user request");
    // The cancelled session is kept and reused, and its 30-second limit is gone.
    EXPECT_EQ(same_session("current_setting('statement_timeout')"), with_pid("0"));

    // A run stopped before it began sends nothing.
    auto early = std::make_shared<sql::StopSignal>();
    early->stop();
    EXPECT_FALSE(postgres::pg_run_script(
        config, {.database = d, .sql = "INSERT INTO t VALUES (3)", .stop = early}));
    // Neither this insert nor any of the earlier ones has left a row.
    EXPECT_EQ(same_session("(SELECT count(*) FROM t)::text"), with_pid("0"));

    // An idle connection that the server ended is replaced, not handed out.
    {
        // A connection made outside the pool, so the pooled one stays idle while its backend is
        // ended from here.
        auto other = postgres::pg_connect(config, "postgres");
        ASSERT_TRUE(other) << other.error().message();
        // Strips the three characters [[" in front and "]] behind: from [["1234"]], ten characters
        // long, it takes the four of 1234.
        const std::string backend = pid.substr(3, pid.size() - 6);
        // The second argument makes the server wait up to 10000 milliseconds for the backend to
        // exit, instead of returning as soon as the signal is sent.
        ASSERT_TRUE(other->query("SELECT pg_terminate_backend($1::int, 10000)", {backend}));
        // The backend is gone; its socket closes as the process exits.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The run has to succeed on a new backend; the caller sees no error from the dead connection.
    auto replaced = run(config, d, "SELECT pg_backend_pid()::text");
    EXPECT_NE(rows_of(replaced), pid);
    EXPECT_FALSE(rows_of(replaced).empty());
}

// Twice the processor count at most, and nobody fails for lack of a
// connection: requests beyond it wait.
TEST_F(PgServer, PoolServesMoreCallersThanConnections) {
    // A role of its own gives the test a pool of its own, and lets the query below count this
    // test's sessions by user name alone.
    const std::string role = pg_test::unique_name("tsq_pool");
    {
        auto client = postgres::pg_connect(admin(), "postgres");
        ASSERT_TRUE(client) << client.error().message();
        ASSERT_TRUE(
            client->simple_query(fmt::format("CREATE ROLE {} LOGIN PASSWORD 'pool-pw'", role)));
    }
    auto config = admin();
    config.user = role;
    config.password = "pool-pw";
    // One caller more than the pool may have connections, so with all of them busy at least one
    // has to wait.
    const std::size_t callers = postgres::pg_pool_max_connections() + 1;
    std::vector<std::thread> threads;
    // Each slot starts as a failure, so a thread that never stored its result is noticed. The
    // vector keeps its size and every thread writes only its own slot, so no lock is needed.
    std::vector<util::Result<sql::QueryResult>> results(callers, util::fail("not run"));
    for (std::size_t i = 0; i < callers; ++i) {
        // The index is captured by value, since the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] {
            // The one-second sleep holds the connection long enough for the callers to overlap.
            // The count that follows is the result returned, being the last SELECT.
            results[i] = postgres::pg_run_script(
                config,
                {.sql = "SELECT pg_sleep(1); SELECT count(*) FROM pg_stat_activity WHERE usename = "
                        "current_user"});
        });
    }
    // All threads must have finished before the results are read.
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error().message();
        auto rows = util::Json::parse(r->rows_json.text());
        EXPECT_LE(std::stoul(rows[0][0].get<std::string>()), postgres::pg_pool_max_connections());
    }
    // The role's sessions have to go before the role does, so its pool is evicted first.
    postgres::pg_pool_evict(config);
    auto client = postgres::pg_connect(admin(), "postgres");
    ASSERT_TRUE(client);
    // The evicted pool closes its connections in the background.
    for (int i = 0; i < 100; ++i) {
        // Cleanup by repetition: up to 100 tries, 100 milliseconds apart, about ten seconds in
        // all. The loop ends at the first success.
        if (client->simple_query(fmt::format("DROP ROLE {}", role))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST_F(PgServer, PoolsPerKeyAndEviction) {
    auto config = admin();
    auto a = postgres::pg_pool_get_or_create(config, "postgres");
    auto same = postgres::pg_pool_get_or_create(config, "postgres");
    auto other_db = postgres::pg_pool_get_or_create(config, "template1");
    auto spelled = config;
    // Differs from "require" in a leading space and a capital letter; it must still lead to the
    // same pool.
    spelled.ssl_mode = " Require";
    auto same_mode = postgres::pg_pool_get_or_create(spelled, "postgres");
    auto wrong = config;
    // The password is part of what identifies a pool, so this one cannot share the pool opened
    // with the right password.
    wrong.password = "wrong";
    auto wrong_pool = postgres::pg_pool_get_or_create(wrong, "postgres");
    ASSERT_TRUE(a && same && other_db && same_mode && wrong_pool);
    // Compares the pools themselves by address, not their settings.
    EXPECT_EQ(a->get(), same->get());
    EXPECT_EQ(a->get(), same_mode->get());
    EXPECT_NE(a->get(), other_db->get());
    EXPECT_NE(a->get(), wrong_pool->get());
    // A wrong password builds and caches its pool; taking a connection fails.
    EXPECT_EQ(wrong_pool->get(), postgres::pg_pool_get_or_create(wrong, "postgres")->get());
    // Building a pool does not log in, so a bad password first shows when a connection is taken.
    EXPECT_FALSE(postgres::pg_pool_take(*wrong_pool));

    // The control for the eviction below: a different user on the same server, whose pool must
    // survive.
    auto other_user = config;
    other_user.user = "someone_else";
    auto kept = postgres::pg_pool_get_or_create(other_user, "postgres");
    auto prefixed_user = config;
    // A user name that begins with the evicted one and a colon. Its pool is expected to go as
    // well, as the checks below show.
    prefixed_user.user = config.user + ":x";
    auto prefixed = postgres::pg_pool_get_or_create(prefixed_user, "postgres");

    // A pool in use stays usable after its eviction.
    auto client = postgres::pg_pool_take(*a);
    ASSERT_TRUE(client) << client.error().message();
    postgres::pg_pool_evict(config);
    EXPECT_TRUE(client->simple_query("SELECT 1"));
    // One eviction reaches every database and password of the user, not just the config passed in.
    // The old pools are still held by the variables above, so a new pool cannot turn up at an old
    // address and pass for it.
    EXPECT_NE(postgres::pg_pool_get_or_create(config, "postgres")->get(), a->get());
    EXPECT_NE(postgres::pg_pool_get_or_create(config, "template1")->get(), other_db->get());
    EXPECT_NE(postgres::pg_pool_get_or_create(wrong, "postgres")->get(), wrong_pool->get());
    EXPECT_NE(postgres::pg_pool_get_or_create(prefixed_user, "postgres")->get(), prefixed->get());
    // Still the cached pool: eviction leaves other users alone.
    EXPECT_EQ(postgres::pg_pool_get_or_create(other_user, "postgres")->get(), kept->get());
}

// --------------------------------------------------------------- errors

std::uint16_t closed_port() {
    // Binds a socket to a port that the kernel picks, reads the number back and closes the socket.
    // Nothing ever listened on it, so a connection to that port is refused at once.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, which leaves the port at 0: that asks bind for any free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Goes in as the size of the buffer and comes back as the size of the address written.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The socket API keeps ports in network byte order; the config needs the host's.
    return ntohs(address.sin_port);
}

TEST_F(PgServer, ErrorTextsOfRealFailures) {
    // pg_connect is used for the connection failures, so no pool stands between the attempt and
    // its error.
    auto wrong = admin();
    wrong.password = "not-the-password";
    auto denied = postgres::pg_connect(wrong, "postgres");
    ASSERT_FALSE(denied);
    EXPECT_THAT(denied.error().message(),
                StartsWith("Error occurred while creating a new object: db error: "));
    EXPECT_THAT(denied.error().message(),
                HasSubstr("password authentication failed for user \"postgres\""));
    EXPECT_EQ(
        postgres::pg_error_message(denied.error().message()),
        "Acceso denegado: usuario o contraseña incorrectos.\nDetalle: " + denied.error().message());

    // The login is accepted but the database does not exist. This text has no translation, so
    // pg_error_message returns it as it came.
    auto unknown = postgres::pg_connect(admin(), "no_such_database");
    ASSERT_FALSE(unknown);
    EXPECT_THAT(unknown.error().message(),
                HasSubstr("database \"no_such_database\" does not exist"));
    EXPECT_EQ(postgres::pg_error_message(unknown.error().message()), unknown.error().message());

    auto refused_config = admin();
    // Fails earlier than the cases above, before any server answers, so the text speaks of
    // connecting and carries no "db error".
    refused_config.port = closed_port();
    auto refused = postgres::pg_connect(refused_config, "postgres");
    ASSERT_FALSE(refused);
    EXPECT_THAT(
        refused.error().message(),
        StartsWith("Error occurred while creating a new object: error connecting to server: "));
    EXPECT_THAT(
        postgres::pg_error_message(refused.error().message()),
        StartsWith(
            "No se puede conectar al servidor PostgreSQL. Verifica host, puerto y que el servicio "
            "esté activo.\nDetalle: Error occurred"));

    pg_test::ScratchDatabase db(admin());
    auto config = admin();
    const std::string& d = db.name();
    run(config, d, "CREATE TABLE k (id int PRIMARY KEY)");
    EXPECT_EQ(run_error(config, d, "SELECT * FRM k"), "ERROR: syntax error at or near \"FRM\"");

    // The last statement fails after two good inserts, which tests both the error text and what
    // becomes of the work already done.
    const std::string missing = run_error(
        config, d, "INSERT INTO k VALUES (1); INSERT INTO k VALUES (2); SELECT * FROM nope");
    EXPECT_EQ(postgres::pg_error_message(missing),
              "Tabla o vista no encontrada.\nDetalle: ERROR: relation \"nope\" does not exist");
    // Both inserts stayed: outside an explicit transaction, a later failure in the script does not
    // undo the statements before it.
    EXPECT_EQ(rows_of(run(config, d, "SELECT count(*) FROM k")), "[[\"2\"]]");

    // The server's detail follows on a second line without a label, whereas the hint of the next
    // check is introduced by "Sugerencia: ".
    EXPECT_EQ(run_error(config, d, "INSERT INTO k VALUES (1)"),
              "ERROR: duplicate key value violates unique constraint \"k_pkey\"\nKey (id)=(1) "
              "already exists.");
    EXPECT_EQ(run_error(config, d, "SELECT no_such_function(1)"),
              "ERROR: function no_such_function(integer) does not exist\nSugerencia: No function "
              "matches the given "
              "name and argument types. You might need to add explicit type casts.");
    EXPECT_EQ(postgres::pg_error_message(run_error(config, d, "SELECT 'x'::int")),
              "Valor incompatible con el tipo de la columna.\nDetalle: ERROR: invalid input syntax "
              "for type "
              "integer: \"x\"");

    // Outside the query core a server's refusal is the client's "db error".
    auto client = postgres::pg_connect(config, d);
    ASSERT_TRUE(client);
    // The client's own form keeps two blanks after "ERROR:", while the query core gives one. Text
    // matching has to allow for the difference.
    auto failed = client->query("SELECT * FROM nope");
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().message(),
                StartsWith("db error: ERROR:  relation \"nope\" does not exist"));
    // A copy either way fails in the same form, and the connection goes on.
    const auto copy_out = AnyOf(
        "db error: ERROR:  COPY TO STDOUT no está disponible aquí; no se aplicó ningún "
        "cambio",
        "db error: ERROR:  COPY TO STDOUT se ejecutó en el servidor, pero su salida no se "
        "muestra aquí");
    auto simple = client->simple_query("COPY (SELECT 1) TO STDOUT");
    ASSERT_FALSE(simple);
    EXPECT_THAT(simple.error().message(), copy_out);
    // The same refusal through execute(), so that both ways of sending a statement are covered.
    auto extended = client->execute("COPY k TO STDOUT", {});
    ASSERT_FALSE(extended);
    EXPECT_THAT(extended.error().message(), copy_out);
    auto copy_in = client->simple_query("COPY k FROM STDIN");
    ASSERT_FALSE(copy_in);
    EXPECT_THAT(copy_in.error().message(),
                StartsWith("db error: ERROR:  COPY from stdin failed: COPY FROM STDIN no está "
                           "disponible aquí"));
    // The connection has been through a failed query and three refused copies by now, and must
    // still answer.
    auto after = client->query("SELECT count(*) FROM k");
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(after->rows.size(), 1u);
}

// ------------------------------------------------------------- catalogue

TEST_F(PgServer, CatalogueReads) {
    pg_test::ScratchDatabase db(admin());
    auto config = admin();
    const std::string& d = db.name();
    // Each object has a role below: zeta for column types, defaults and index kinds; alpha for a
    // two-column key declared in the opposite order to its columns; nokey for a table without a
    // key, with a misleading index name; the view and other.hidden for what the listings must
    // leave out.
    run(config, d,
        "CREATE TYPE mood AS ENUM ('a', 'b');"
        "CREATE TABLE zeta (id serial PRIMARY KEY, name varchar(50) NOT NULL, tags int[], m mood, "
        "note text "
        "DEFAULT 'x');"
        "CREATE TABLE alpha (a int, b int, PRIMARY KEY (b, a));"
        "CREATE TABLE nokey (v text);"
        "CREATE VIEW v AS SELECT 1 AS one;"
        "CREATE SCHEMA other; CREATE TABLE other.hidden (x int);"
        "CREATE UNIQUE INDEX zeta_name ON zeta (name); CREATE INDEX zeta_note ON zeta USING hash "
        "(note);"
        "CREATE INDEX \"my unique idx\" ON nokey (v)");

    auto tables = postgres::pg_list_tables(config, d);
    ASSERT_TRUE(tables) << tables.error().message();
    // Sorted by name, without the view and without the table of the other schema.
    EXPECT_EQ(*tables, (std::vector<std::string>{"alpha", "nokey", "zeta"}));

    auto columns = postgres::pg_list_columns(config, d, "zeta");
    ASSERT_TRUE(columns) << columns.error().message();
    util::Json listed = util::Json::array();
    // Goes through JSON so that one comparison covers every field and the column order. An array
    // is reported as "ARRAY" without its element type, an enum by its own name, and varchar(50)
    // without its length.
    for (const auto& c : *columns) listed.push_back(sql::to_json(c));
    EXPECT_EQ(listed.dump(),
              "[{\"name\":\"id\",\"type\":\"integer\",\"nullable\":false,\"key\":\"PRI\",\"default_"
              "val\":\"nextval('"
              "zeta_id_seq'::regclass)\",\"extra\":\"\",\"comment\":\"\",\"charset\":null,"
              "\"collation\":null},"
              "{\"name\":\"name\",\"type\":\"character "
              "varying\",\"nullable\":false,\"key\":\"\",\"default_val\":null,"
              "\"extra\":\"\",\"comment\":\"\",\"charset\":null,\"collation\":null},"
              "{\"name\":\"tags\",\"type\":\"ARRAY\",\"nullable\":true,\"key\":\"\",\"default_"
              "val\":null,\"extra\":\"\","
              "\"comment\":\"\",\"charset\":null,\"collation\":null},"
              "{\"name\":\"m\",\"type\":\"mood\",\"nullable\":true,\"key\":\"\",\"default_val\":"
              "null,\"extra\":\"\","
              "\"comment\":\"\",\"charset\":null,\"collation\":null},"
              "{\"name\":\"note\",\"type\":\"text\",\"nullable\":true,\"key\":\"\",\"default_val\":"
              "\"'x'::text\","
              "\"extra\":\"\",\"comment\":\"\",\"charset\":null,\"collation\":null}]");
    auto composite = postgres::pg_list_columns(config, d, "alpha");
    ASSERT_TRUE(composite);
    ASSERT_EQ(composite->size(), 2u);
    // Every column of a composite key is marked, not just the first.
    EXPECT_EQ((*composite)[0].key, "PRI");
    EXPECT_EQ((*composite)[1].key, "PRI");
    EXPECT_EQ(postgres::pg_list_columns(config, d, "nokey")->at(0).key, "");
    // An unknown table gives an empty list and not an error, unlike pg_table_stats below. A table
    // outside public counts as unknown.
    EXPECT_TRUE(postgres::pg_list_columns(config, d, "missing")->empty());
    EXPECT_TRUE(postgres::pg_list_columns(config, d, "hidden")->empty());

    auto stats = postgres::pg_table_stats(config, d, "zeta");
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ(stats->name, "zeta");
    EXPECT_EQ(stats->database, d);
    EXPECT_EQ(stats->rows, 0u);  // never analysed
    // Greater than zero although the table has no rows, since its indexes already take up pages.
    EXPECT_GT(stats->total_bytes, 0u);
    // ANALYZE refreshes the server's statistics, from which the row count of 50 is then read.
    run(config, d, "INSERT INTO nokey SELECT g::text FROM generate_series(1, 50) g; ANALYZE nokey");
    EXPECT_EQ(postgres::pg_table_stats(config, d, "nokey")->rows, 50u);
    // A view, a name in the wrong case, a table in another schema and a missing one all get the
    // same answer. Names are matched exactly, so ZETA does not find zeta.
    for (const char* not_a_table : {"v", "ZETA", "hidden", "missing"}) {
        auto missing = postgres::pg_table_stats(config, d, not_a_table);
        ASSERT_FALSE(missing) << not_a_table;
        EXPECT_EQ(missing.error().message(), "Tabla no encontrada");
    }

    auto client = postgres::pg_connect(config, d);
    ASSERT_TRUE(client);
    // Feeds pg_rows_to_indexes with rows from a live catalogue: name, definition and the unique
    // flag. The ORDER BY fixes the positions checked below.
    const char* index_query =
        "SELECT i.indexname, i.indexdef, x.indisunique FROM pg_indexes i JOIN pg_class c ON "
        "c.relname = i.indexname JOIN pg_index x ON x.indexrelid = c.oid WHERE i.schemaname = "
        "'public' AND i.tablename = $1 ORDER BY i.indexname";
    auto index_rows = client->query(index_query, {"zeta"});
    ASSERT_TRUE(index_rows) << index_rows.error().message();
    auto indexes = postgres::pg_rows_to_indexes(*index_rows);
    ASSERT_TRUE(indexes);
    ASSERT_EQ(indexes->size(), 3u);
    EXPECT_EQ((*indexes)[0].name, "zeta_name");
    EXPECT_TRUE((*indexes)[0].unique);
    EXPECT_EQ((*indexes)[1].name, "zeta_note");
    EXPECT_FALSE((*indexes)[1].unique);
    // The type reads "btree" even for this hash index; the method actually used appears in the
    // comment, which holds the index definition.
    EXPECT_EQ((*indexes)[1].index_type, "btree");
    EXPECT_THAT((*indexes)[1].comment, HasSubstr("USING hash"));
    EXPECT_EQ((*indexes)[2].name, "zeta_pkey");
    EXPECT_TRUE((*indexes)[2].unique);
    EXPECT_TRUE((*indexes)[2].columns.empty());
    // The index on nokey has the word "unique" in its name but was created without UNIQUE.
    auto quoted = postgres::pg_rows_to_indexes(*client->query(index_query, {"nokey"}));
    ASSERT_EQ(quoted->size(), 1u);
    EXPECT_FALSE((*quoted)[0].unique);  // the catalogue decides, not the words of its name

    // Templates and databases that refuse connections are not listed.
    const std::string closed = pg_test::unique_name("tsq_closed");
    ASSERT_TRUE(
        client->simple_query(fmt::format("CREATE DATABASE {} ALLOW_CONNECTIONS false", closed)));
    auto names = postgres::pg_list_database_names(config, "postgres");
    // Dropped before the listing is checked, so a failed assertion cannot leave the extra database
    // on the server.
    ASSERT_TRUE(client->simple_query(fmt::format("DROP DATABASE {}", closed)));
    ASSERT_TRUE(names) << names.error().message();
    // Sorted by the byte order of std::string, which need not match the collation of the server.
    EXPECT_TRUE(std::is_sorted(names->begin(), names->end()));
    EXPECT_THAT(*names, ::testing::Contains("postgres"));
    EXPECT_THAT(*names, ::testing::Contains(d));
    EXPECT_THAT(*names, ::testing::Not(::testing::Contains("template1")));
    EXPECT_THAT(*names, ::testing::Not(::testing::Contains(closed)));
}

}  // namespace
