// The monitor of a PostgreSQL server through tessarond-invoke: sessions that
// sleep or wait for a lock, counters between two snapshots, what a role
// without the right to read others' statistics sees, the database argument
// and the database used when "postgres" is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "db/registry.h"
#include "monitor/monitor.h"
#include "monitor/rules.h"
#include "monitor_support.h"
#include "postgres/pg_test_server.h"
#include "storage/storage.h"
#include "support/build_dirs.h"

namespace {

using monitor_test::find_process;
using monitor_test::metric_keys;
using monitor_test::metric_raw;
using monitor_test::snapshot;
using monitor_test::snapshot_answer;
using monitor_test::snapshot_until;
using test_support::error_of;
using test_support::home_env;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::save_connection;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A session of the test's own, with its backend's pid.
struct Session {
    postgres::PgClient client;
    // The number pg_backend_pid() gives inside the session; snapshots list it as the process's
    // "id".
    std::int64_t pid = 0;
};

// Like its MariaDB counterpart it records a failure and answers nullopt, so callers assert on the
// result before they use the pid or the client.
std::optional<Session> open_session(const postgres::PgConfig& config, const std::string& database) {
    auto client = postgres::pg_connect(config, database);
    EXPECT_TRUE(client) << client.error().message();
    if (!client) return std::nullopt;
    auto rows = client->query("SELECT pg_backend_pid()");
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message());
    if (!rows) return std::nullopt;
    // Read while the client is still in place; the next line moves it into the session.
    const std::int64_t pid = postgres::pg_read_i64(*rows, 0, 0);
    return Session{std::move(*client), pid};
}

// Takes a bare client, so that setup connections whose pid nobody needs can use it as well. The
// simple query protocol accepts several statements in one string, which "BEGIN; LOCK TABLE t"
// depends on.
void run(postgres::PgClient& client, const std::string& sql) {
    auto done = client.simple_query(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
}

// A statement running on its own thread in a session; when the test ends,
// however it ends, the statement is cancelled on the server and the thread
// joined.
class Blocked {
public:
    // The session is used by reference on the other thread, so it has to be declared before this
    // object and left alone until this object is gone. The settings are taken by value because the
    // destructor connects with them much later.
    Blocked(postgres::PgConfig admin, Session& session, std::string sql)
        : admin_(std::move(admin)),
          pid_(session.pid),
          thread_([&session, sql = std::move(sql)] { (void)session.client.query(sql); }) {}
    // pg_cancel_backend sends a signal and returns without waiting for the statement to end, so
    // the loop asks finished() before each round and cancels again while the statement is still
    // active. It makes at most 100 rounds with 50 ms between them. After that the join waits for
    // the statement to end by itself, as pg_sleep(5) does after five seconds.
    ~Blocked() {
        for (int i = 0; i < 100 && !finished(); ++i) {
            // The session's own client is busy with the statement, so the cancel needs another
            // one. A failed connection costs one round and the next tries again.
            if (auto client = postgres::pg_connect(admin_, "postgres")) {
                (void)client->query("SELECT pg_cancel_backend($1::int)", {std::to_string(pid_)});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        thread_.join();
    }
    Blocked(const Blocked&) = delete;
    Blocked& operator=(const Blocked&) = delete;

private:
    // True when no active statement is left under the pid, which covers a backend that has gone
    // idle as well as one that has exited. A connection or query that fails answers false, so that
    // the destructor keeps trying instead of taking silence for the end.
    bool finished() {
        auto client = postgres::pg_connect(admin_, "postgres");
        if (!client) return false;
        auto rows = client->query(
            "SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int AND state = 'active'",
            {std::to_string(pid_)});
        // count(*) gives one row even when nothing matches, so reading row 0 is right whenever the
        // query succeeded.
        return rows && postgres::pg_read_i64(*rows, 0, 0) == 0;
    }

    postgres::PgConfig admin_;
    std::int64_t pid_;
    // Declared last, because members are initialised in this order and the thread starts at once:
    // the pid has been copied out of the session by then.
    std::thread thread_;
};

// The pid is signed here and find_process takes an unsigned id. Pids are positive, so the cast
// keeps their value.
bool listed_in(const Json& list, std::int64_t pid) {
    return find_process(list, static_cast<std::uint64_t>(pid)).has_value();
}

std::optional<Json> process_of(const Json& s, std::int64_t pid) {
    return find_process(s["processes"], static_cast<std::uint64_t>(pid));
}

class PgMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = pg_test::server();
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
        // env() reads server_, so the settings have to be fetched before this line.
        app_.emplace(env(home_));
        id_ = save_connection(*app_, form(server_.user, server_.password));
        ASSERT_EQ(app_->call("connect_db", {{"connectionId", id_}}), Json({{"ok", nullptr}}));
    }

    // The home is a parameter because one test starts a second process with a home of its own. The
    // extra variable hands that process the server's CA file.
    std::map<std::string, std::string> env(const TempDir& home) const {
        auto vars = home_env(home);
        vars["TESSAROND_TEST_PG_CA_FILE"] = server_.ca_file;
        return vars;
    }

    // The application goes to the TLS port with "require", while the test's own sessions connect
    // with "disable". User and password are parameters so that the same record can be saved for a
    // role with fewer rights.
    Json form(const std::string& user, const std::string& password) const {
        return Json{{"name", "PG"},
                    {"host", server_.host},
                    {"port", server_.tls_port},
                    {"user", user},
                    {"password", password},
                    {"database", nullptr},
                    {"db_type", "postgresql"},
                    {"pg_ssl_mode", "require"}};
    }

    // The test's own sessions, on the same server.
    postgres::PgConfig admin() const { return pg_test::config(server_, "disable"); }

    pg_test::Server server_;
    TempDir home_;
    // Declared after home_ and so destroyed before it.
    std::optional<InvokeProcess> app_;
    std::string id_;
};

TEST_F(PgMonitor, ASleepingStatementIsRunningWithItsUserAndDatabase) {
    auto sleeper = open_session(admin(), "postgres");
    ASSERT_TRUE(sleeper);
    Blocked sleeping(admin(), *sleeper, "SELECT pg_sleep(5)");
    const Json s = snapshot_until(*app_, id_, nullptr, [&](const Json& s) {
        auto p = process_of(s, sleeper->pid);
        // The state joins the wait's type and its event with a slash. Waiting for this state, and
        // not just for the pid, makes sure that the sleep itself has begun.
        return p && (*p)["state"] == "Timeout/PgSleep";
    });
    ASSERT_FALSE(s.is_null());
    const Json p = *process_of(s, sleeper->pid);
    EXPECT_EQ(p["user"], server_.user);
    EXPECT_EQ(p["db"], "postgres");
    EXPECT_EQ(p["host"], "127.0.0.1/32");  // the address as inet text
    EXPECT_EQ(p["command"], "active");
    EXPECT_EQ(p["info"], "SELECT pg_sleep(5)");
    // A backend in pg_sleep is waiting for a timeout, yet it counts as running. It is the lock
    // wait in the next test that makes a statement "waiting".
    EXPECT_EQ(p["category"], "running");
    const auto queued = find_process(s["query_queue"]["running"], p["id"].get<std::uint64_t>());
    ASSERT_TRUE(queued);
    EXPECT_EQ(*queued, p);
    for (std::size_t i = 1; i < s["processes"].size(); ++i) {
        EXPECT_GE(s["processes"][i - 1]["time"], s["processes"][i]["time"]);
    }
}

TEST_F(PgMonitor, AReaderOfALockedTableWaitsAndSoDoesTheHolder) {
    pg_test::ScratchDatabase db(admin());
    {
        // The block ends the setup client's life before the sessions that matter are opened.
        auto setup = postgres::pg_connect(admin(), db.name());
        ASSERT_TRUE(setup) << setup.error().message();
        run(*setup, "CREATE TABLE t (a int); INSERT INTO t VALUES (1), (2), (3)");
    }
    auto holder = open_session(admin(), db.name());
    auto reader = open_session(admin(), db.name());
    ASSERT_TRUE(holder && reader);
    // LOCK TABLE without a mode takes ACCESS EXCLUSIVE, the one mode that blocks a plain SELECT.
    // It is held until the transaction ends, and since nothing commits here, the holder keeps it
    // while idle.
    run(holder->client, "BEGIN; LOCK TABLE t");
    // Longer than the 20 s of pauses in snapshot_until, so that the reader is still waiting when a
    // snapshot finds it.
    run(reader->client, "SET lock_timeout = '60s'");
    Blocked reading(admin(), *reader, "SELECT * FROM t");

    const Json s = snapshot_until(*app_, id_, db.name(), [&](const Json& s) {
        auto p = process_of(s, reader->pid);
        return p && (*p)["state"] == "Lock/relation";
    });
    ASSERT_FALSE(s.is_null());
    const Json waiting = *process_of(s, reader->pid);
    EXPECT_EQ(waiting["command"], "active");
    EXPECT_EQ(waiting["info"], "SELECT * FROM t");
    EXPECT_EQ(waiting["db"], db.name());
    EXPECT_EQ(waiting["category"], "waiting");
    EXPECT_TRUE(listed_in(s["query_queue"]["waiting"], reader->pid));

    // Here the holder counts as waiting, because its transaction is still open. The idle holder of
    // a MariaDB table lock, whose command is a plain "Sleep", is "idle" and in none of the queue's
    // lists.
    const Json held = *process_of(s, holder->pid);
    EXPECT_EQ(held["command"], "idle in transaction");
    EXPECT_EQ(held["category"], "waiting");
    EXPECT_TRUE(listed_in(s["query_queue"]["waiting"], holder->pid));

    EXPECT_EQ(s["database"]["name"], db.name());
    EXPECT_EQ(s["database"]["table_count"], 1);
    // The exact size is up to the server, so it is just required to be above zero.
    EXPECT_GT(s["database"]["size_bytes"], 0);
}

TEST_F(PgMonitor, CountersOfTwoSnapshotsInCatalogueOrder) {
    const Json first = snapshot(*app_, id_, "");
    // A backend publishes its counters at most once a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const Json second = snapshot(*app_, id_, "");
    ASSERT_FALSE(first.is_null() || second.is_null());

    // These 18 keys are written out and not filtered by what the server offers, so a missing
    // counter fails the test. The later tests rely on the same number.
    const std::vector<std::string> expected = {
        "Uptime",      "numbackends",   "Threads_connected", "Threads_running", "max_connections",
        "xact_commit", "xact_rollback", "blks_read",         "blks_hit",        "tup_returned",
        "tup_fetched", "tup_inserted",  "tup_updated",       "tup_deleted",     "conflicts",
        "deadlocks",   "temp_files",    "temp_bytes"};
    EXPECT_EQ(metric_keys(first), expected);
    EXPECT_EQ(metric_keys(second), expected);
    monitor_test::expect_key_orders(first);
    monitor_test::expect_key_orders(second);
    // The snapshots' own queries commit, so the counter rises without other activity. The pause
    // above matters: without it the second snapshot could still read the old count. Parsing keeps
    // "99" from being greater than "100".
    EXPECT_GT(std::stoll(metric_raw(second, "xact_commit")),
              std::stoll(metric_raw(first, "xact_commit")));

    // This metric has no format of its own: value and raw are the same text.
    EXPECT_EQ(first["metrics"][1], Json({{"key", "numbackends"},
                                         {"label", "Conexiones a esta BD"},
                                         {"value", metric_raw(first, "numbackends")},
                                         {"raw", metric_raw(first, "numbackends")},
                                         {"group", "connections"}}));
    // Ties the test to a server configured for 500 connections; one with another limit fails here.
    EXPECT_EQ(metric_raw(first, "max_connections"), "500");
    EXPECT_EQ(first["metrics"].back()["value"],
              monitor::format_metric_value("temp_bytes", metric_raw(first, "temp_bytes")));
    EXPECT_EQ(first["uptime_seconds"], std::stoull(metric_raw(first, "Uptime")));
    const Json& queue = first["query_queue"];
    EXPECT_EQ(queue["threads_connected"], std::stoull(metric_raw(first, "Threads_connected")));
    EXPECT_EQ(queue["threads_running"], std::stoull(metric_raw(first, "Threads_running")));
    // For PostgreSQL this field carries the deadlocks counter, so the queue record keeps the same
    // keys for both kinds of server.
    EXPECT_EQ(queue["table_locks_waited"], std::stoull(metric_raw(first, "deadlocks")));

    auto client = postgres::pg_connect(admin(), "postgres");
    ASSERT_TRUE(client);
    auto version = client->query("SELECT version()");
    ASSERT_TRUE(version);
    // version() goes on with the platform and the compiler after the version number, so the
    // snapshot keeps the first two words.
    EXPECT_EQ(first["server_version"],
              monitor::first_two_words(postgres::pg_read_text(*version, 0, 0)));
    // The comparison above uses the monitor's own helper on both sides; this one checks the start
    // of the text independently.
    EXPECT_THAT(first["server_version"].get<std::string>(), StartsWith("PostgreSQL "));

    // Without a database the snapshot is of "postgres", by that name.
    EXPECT_EQ(first["database"]["name"], "postgres");
    EXPECT_EQ(snapshot(*app_, id_, "(absent)")["database"]["name"], "postgres");
}

TEST_F(PgMonitor, ARoleWithoutStatisticsRightsSeesNoOtherRoleRunning) {
    // Roles belong to the whole cluster and not to one database, so a fixed name could clash with
    // another run on the same server.
    const std::string role = pg_test::unique_name("tsq_mon_role");
    {
        auto client = postgres::pg_connect(admin(), "postgres");
        ASSERT_TRUE(client) << client.error().message();
        // CREATE ROLE takes no parameters, so the name is put into the text. It is not quoted and
        // therefore has to be a plain lower-case identifier.
        run(*client, "CREATE ROLE " + role + " LOGIN PASSWORD 'mon-pw'");
    }
    auto sleeper = open_session(admin(), "postgres");
    ASSERT_TRUE(sleeper);
    {
        // The inner block makes the sleeper's statement and the second process end before the role
        // is dropped below.
        Blocked sleeping(admin(), *sleeper, "SELECT pg_sleep(5)");
        // The second process gets its own home, so the restricted role's connection is not stored
        // beside the fixture's.
        TempDir home;
        InvokeProcess app(env(home));
        const std::string id = save_connection(app, form(role, "mon-pw"));
        ASSERT_EQ(app.call("connect_db", {{"connectionId", id}}), Json({{"ok", nullptr}}));
        // The sleeper is seen as soon as it has started: its state is
        // withheld, the statement too.
        const Json s = snapshot_until(app, id, nullptr, [&](const Json& s) {
            auto p = process_of(s, sleeper->pid);
            // PostgreSQL puts this text in place of another role's statement unless the reader is
            // a superuser or may read all statistics. The user name and the pid stay visible,
            // which is why the process can still be found.
            return p && (*p)["info"] == "<insufficient privilege>";
        });
        ASSERT_FALSE(s.is_null());
        const Json p = *process_of(s, sleeper->pid);
        // With the state withheld there is nothing to classify by, so the process is "other" and
        // not guessed to be running.
        EXPECT_EQ(p["command"], "unknown");
        EXPECT_EQ(p["user"], server_.user);
        EXPECT_EQ(p["category"], "other");
        for (const Json& other : s["processes"]) {
            // The role may see its own sessions in full, so those are left out of the check.
            if (other["user"] != role) {
                EXPECT_NE(other["category"], "running") << other.dump();
            }
        }
        // This is stricter than the loop: the role's own sessions must be absent too, and with
        // them the backend that is taking the snapshot. On MariaDB the snapshot's own thread is
        // expected in this list.
        EXPECT_TRUE(s["query_queue"]["running"].empty()) << s["query_queue"].dump();
        app.finish();
    }
    auto client = postgres::pg_connect(admin(), "postgres");
    ASSERT_TRUE(client);
    // pg_terminate_backend signals the backends without waiting for them to exit, so terminating
    // and dropping are repeated, up to 100 times with 100 ms between them. The role is a parameter
    // where it is compared as a value and part of the text where it is an identifier.
    for (int i = 0; i < 100; ++i) {
        (void)client->query(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = $1", {role});
        if (client->simple_query("DROP ROLE " + role)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST_F(PgMonitor, AnUnknownDatabaseFailsWithTheServersText) {
    for (const char* command : {"get_database_monitor", "get_mysql_monitor"}) {
        SCOPED_TRACE(command);
        const std::string failed =
            error_of(snapshot_answer(*app_, id_, "tsq_mon_missing", command));
        // The start and the server's sentence are checked separately, which leaves open what
        // stands between them. On MariaDB the server's text comes without such a prefix.
        EXPECT_THAT(failed, StartsWith("Error occurred while creating a new object: db error: "));
        EXPECT_THAT(failed, HasSubstr("database \"tsq_mon_missing\" does not exist"));
    }
}

// A server of the test's own, where "postgres" can be closed to a role and
// then removed.
class OwnCluster {
public:
    // Runs the start script and reads the settings it prints. A failure does not throw but leaves
    // started_ false, so a test has to assert started() before it asks for a configuration.
    OwnCluster() {
        ::chmod(dir_.path().c_str(), 0755);
        // The / binds tighter than the +, so the directory's path is complete before it is joined
        // to the command. The single quotes keep the shell from splitting it.
        const std::string command = test_support::source_dir().string() +
                                    "/scripts/test-servers/postgres start '" + dir_ / "pg" + "'";
        FILE* out = ::popen(command.c_str(), "r");
        if (out == nullptr) return;
        std::string line;
        // Reads to the end before pclose, so that the script can write its output without being
        // cut off. The character is an int because EOF has to differ from every byte value.
        for (int c; (c = std::fgetc(out)) != EOF;) line.push_back(static_cast<char>(c));
        started_ = ::pclose(out) == 0;
        // export TSQ_PG_HOST=... TSQ_PG_NOTLS_PORT=... TSQ_PG_PASSWORD=...
        std::istringstream words(line);
        // Splits at blanks, so a value must not contain any. "export" has no equals sign and is
        // passed over. The split is at the first one: "NAME=a=b" gives the key NAME and the value
        // "a=b".
        for (std::string word; words >> word;) {
            const auto eq = word.find('=');
            if (eq != std::string::npos) vars_[word.substr(0, eq)] = word.substr(eq + 1);
        }
    }
    // Runs whether or not the start succeeded. The directory still exists at this point, because
    // members are destroyed after the destructor's body.
    ~OwnCluster() {
        const std::string command = test_support::source_dir().string() +
                                    "/scripts/test-servers/postgres stop '" + dir_ / "pg" + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not stop the cluster\n");
    }
    OwnCluster(const OwnCluster&) = delete;
    OwnCluster& operator=(const OwnCluster&) = delete;

    bool started() const { return started_ && vars_.contains("TSQ_PG_NOTLS_PORT"); }
    // at() throws for a name the script did not print, so this is for use after started() has
    // answered true.
    postgres::PgConfig config(const std::string& user, const std::string& password) const {
        return postgres::PgConfig{
            .host = vars_.at("TSQ_PG_HOST"),
            .user = user,
            .password = password,
            .ssl_mode = "disable",
            .port = static_cast<std::uint16_t>(std::stoi(vars_.at("TSQ_PG_NOTLS_PORT")))};
    }
    postgres::PgConfig superuser() const {
        return config(vars_.at("TSQ_PG_USER"), vars_.at("TSQ_PG_PASSWORD"));
    }

private:
    TempDir dir_;
    bool started_ = false;
    std::map<std::string, std::string> vars_;
};

TEST(PgMonitorFallback, ARoleRefusedPostgresIsMonitoredInItsOwnDatabase) {
    // Declared first, so it is destroyed last: the application and its home are gone before the
    // server is stopped.
    OwnCluster cluster;
    ASSERT_TRUE(cluster.started());
    const postgres::PgConfig root = cluster.superuser();
    {
        auto client = postgres::pg_connect(root, "postgres");
        ASSERT_TRUE(client) << client.error().message();
        // Any role may connect to a new database through PUBLIC by default, so taking the right
        // from PUBLIC shuts tsq_mon out. Superusers are not bound by it, and the owner of
        // tsq_mon_own keeps access to that one.
        run(*client, "REVOKE CONNECT ON DATABASE postgres FROM PUBLIC");
        run(*client, "CREATE ROLE tsq_mon LOGIN PASSWORD 'mon-pw'");
        run(*client, "CREATE DATABASE tsq_mon_own OWNER tsq_mon");
    }
    const postgres::PgConfig role = cluster.config("tsq_mon", "mon-pw");
    TempDir home;
    InvokeProcess app(home_env(home));
    // The saved record names tsq_mon_own. That is the database the monitor has to fall back on
    // when "postgres" refuses the role.
    const std::string id = save_connection(app, Json{{"name", "own"},
                                                     {"host", role.host},
                                                     {"port", role.port},
                                                     {"user", role.user},
                                                     {"password", role.password},
                                                     {"database", "tsq_mon_own"},
                                                     {"db_type", "postgresql"},
                                                     {"pg_ssl_mode", "disable"}});
    ASSERT_EQ(app.call("connect_db", {{"connectionId", id}}), Json({{"ok", nullptr}}));

    for (const Json& none : {Json("(absent)"), Json(nullptr), Json("")}) {
        SCOPED_TRACE(none.dump());
        const Json s = snapshot(app, id, none);
        ASSERT_FALSE(s.is_null());
        EXPECT_EQ(s["database"]["name"], "tsq_mon_own");
        EXPECT_EQ(monitor_test::metric_keys(s).size(), 18u);
    }
    // A database asked for by name is that one, refused or not.
    EXPECT_THAT(error_of(snapshot_answer(app, id, "postgres")),
                HasSubstr("permission denied for database \"postgres\""));

    // A server without "postgres" at all.
    {
        // Connected to the other database, because a session cannot drop the one it is in.
        auto client = postgres::pg_connect(root, "tsq_mon_own");
        ASSERT_TRUE(client) << client.error().message();
        // FORCE ends sessions still open in "postgres", which would otherwise make the drop fail.
        // The statement stands alone in its string because DROP DATABASE cannot run inside a
        // transaction block, and several statements sent together form one.
        run(*client, "DROP DATABASE postgres WITH (FORCE)");
    }
    // "postgres" now fails because it does not exist and no longer because of a missing right; the
    // fallback has to cover both.
    const Json s = snapshot(app, id);
    ASSERT_FALSE(s.is_null());
    EXPECT_EQ(s["database"]["name"], "tsq_mon_own");
    app.finish();
    // Done while the server is still running, since the cluster is stopped when the test returns.
    postgres::pg_pool_evict(root);
    postgres::pg_pool_evict(role);
}

// Snapshots of one connection at once share only the pool, and all answer;
// an open id without a saved record has no settings to monitor with.
TEST(PgMonitorInProcess, SnapshotsOfOneConnectionAtOnce) {
    const pg_test::Server server = pg_test::server();
    if (server.host.empty()) GTEST_FAIL() << "no test server";
    // The monitor runs inside the test process here, so the directories are set in its own
    // environment. That has to happen before the first storage call below.
    TempDir home;
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    const postgres::PgConfig config = pg_test::config(server, "disable");
    storage::StoredConnection saved;
    saved.id = "tsq_mon_parallel";
    saved.name = "parallel";
    saved.host = config.host;
    saved.port = config.port;
    saved.user = config.user;
    auto secret = storage::encrypt_local(config.password, "la contraseña");
    ASSERT_TRUE(secret) << secret.error().message();
    saved.password_enc = *secret;
    saved.db_type = "postgresql";
    saved.pg_ssl_mode = "disable";
    ASSERT_TRUE(storage::save_connections({saved}));
    // Both ids are open, but just the first has a saved record. The second is for the failure
    // checked at the end.
    db::register_postgres_connection(saved.id, config);
    db::register_postgres_connection("tsq_mon_unsaved", config);

    // One slot for each thread, so the writes need no lock. A slot nobody wrote would report "not
    // run".
    std::vector<util::Result<monitor::MonitorSnapshot>> results(4, util::fail("not run"));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] {
            results[i] = monitor::collect_monitor_snapshot("tsq_mon_parallel", std::nullopt);
        });
    }
    // The results may be read only after the joins, and a failing ASSERT before them would return
    // with threads still joinable and terminate the program.
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->metrics.size(), 18u);
        ASSERT_TRUE(r->database);
        // No database was passed and the saved record names none, so the snapshot is of
        // "postgres".
        EXPECT_EQ(r->database->name, "postgres");
    }
    auto unsaved = monitor::collect_monitor_snapshot("tsq_mon_unsaved", std::nullopt);
    ASSERT_FALSE(unsaved);
    // Not the text for a closed connection, which ends in "o no activa": this id is open, and it
    // is the saved record that is not found.
    EXPECT_EQ(unsaved.error().message(), "Conexión no encontrada");
    // The user sees this message unchanged.
    EXPECT_EQ(monitor::monitor_user_message("tsq_mon_unsaved", unsaved.error().message()),
              "Conexión no encontrada");

    // Takes both ids out again, so that later tests in the same process do not find them open.
    db::remove_connection(saved.id);
    db::remove_connection("tsq_mon_unsaved");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
