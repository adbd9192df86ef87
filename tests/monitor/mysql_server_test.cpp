// The monitor of a MariaDB server through tessarond-invoke: sessions that
// sleep or wait for a lock, counters between two snapshots, the database
// argument, quoting, and the failures the user sees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "db/registry.h"
#include "monitor/monitor.h"
#include "monitor/rules.h"
#include "monitor_support.h"
#include "mysql_driver/mysql_test_server.h"

namespace {

using monitor_test::find_process;
using monitor_test::metric_keys;
using monitor_test::metric_raw;
using monitor_test::snapshot;
using monitor_test::snapshot_answer;
using monitor_test::snapshot_until;
using mysql_test::first_column;
using test_support::error_of;
using test_support::home_env;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::save_connection;
using test_support::TempDir;

// A session of the test's own, with its server thread id.
struct Session {
    mysql_driver::MysqlConnection connection;
    // The number CONNECTION_ID() gives inside the session. Snapshots list the same number as a
    // process's "id", which is how the tests find their own sessions among the others.
    std::uint64_t id = 0;
};

// Failures are recorded with EXPECT and answered with nullopt, because the ASSERT macros cannot be
// used in a function that returns a value. The caller therefore has to assert on the result before
// using it.
std::optional<Session> open_session(std::optional<std::string> database = std::nullopt) {
    auto connection = mysql_driver::mysql_connect(*mysql_test::target(database));
    EXPECT_TRUE(connection) << connection.error().message();
    if (!connection) return std::nullopt;
    auto rows = mysql_driver::mysql_query_rows(*connection, "SELECT CONNECTION_ID()");
    EXPECT_TRUE(rows && rows->size() == 1);
    // EXPECT_TRUE above does not stop the function, so the condition is tested again. Calling
    // front() on an empty result would be undefined.
    if (!rows || rows->size() != 1) return std::nullopt;
    const std::uint64_t id = mysql_driver::mysql_row_int(rows->front(), 0);
    return Session{std::move(*connection), id};
}

// A failed ASSERT leaves this helper and not the calling test, which goes on with the failure
// recorded. The results are drained because the connection cannot take its next statement while a
// result is still unread.
void run(Session& session, const std::string& sql) {
    auto sent = mysql_driver::mysql_exec(session.connection, sql);
    ASSERT_TRUE(sent) << sql << ": " << sent.error().message();
    auto drained = mysql_driver::mysql_drain_results(session.connection);
    ASSERT_TRUE(drained) << sql << ": " << drained.error().message();
}

// A statement running on its own thread in a session; when the test ends,
// however it ends, the statement is stopped on the server and the thread
// joined.
class Blocked {
public:
    // The thread works on the caller's session by reference, so the session must outlive this
    // object and must not be used for anything else meanwhile. Declaring the Blocked after its
    // Session is enough, since locals are destroyed in reverse order. The statement text is moved
    // into the closure and lives as long as the thread needs it.
    Blocked(Session& session, std::string sql)
        : id_(session.id), thread_([&session, sql = std::move(sql)] {
              (void)mysql_driver::mysql_query_rows(session.connection, sql);
          }) {}
    // The kill goes through another connection because the session's own one is busy with the
    // statement. It has to come before the join: a reader stuck behind a table lock would
    // otherwise hold up the join until its lock wait times out. KILL QUERY ends the statement and
    // leaves the session open. Without the join, destroying a running std::thread would terminate
    // the whole program.
    ~Blocked() {
        mysql_test::admin("KILL QUERY " + std::to_string(id_));
        thread_.join();
    }
    Blocked(const Blocked&) = delete;
    Blocked& operator=(const Blocked&) = delete;

private:
    // A copy, so that the destructor need not touch the session while the other thread is using
    // it.
    std::uint64_t id_;
    std::thread thread_;
};

// A list that is missing or is no array counts as not holding the id, since find_process answers
// nullopt for it.
bool listed_in(const Json& list, std::uint64_t id) { return find_process(list, id).has_value(); }

class MysqlMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = mysql_test::server();
        // A missing server is a failure and not a skip. A fatal failure in SetUp also keeps the
        // test body from running, so the bodies may rely on app_ and id_.
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
        app_.emplace(home_env(home_));
        // The saved record names no database. That is why a snapshot without a database argument
        // is expected to carry a null "database" in the tests below.
        id_ = save_connection(*app_, Json{{"name", "MariaDB"},
                                          {"host", server_.host},
                                          {"port", server_.port},
                                          {"user", server_.user},
                                          {"password", server_.password},
                                          {"database", nullptr},
                                          {"db_type", "mysql"}});
        ASSERT_EQ(app_->call("connect_db", {{"connectionId", id_}}), Json({{"ok", nullptr}}));
    }

    mysql_test::ServerSettings server_;
    TempDir home_;
    // Optional because it can only be started once home_ exists and the server is known to be
    // there. It is declared after home_, so it is destroyed first, while the directory is still in
    // place.
    std::optional<InvokeProcess> app_;
    std::string id_;
};

TEST_F(MysqlMonitor, ASleepingStatementIsRunningWithItsText) {
    auto sleeper = open_session();
    ASSERT_TRUE(sleeper);
    Blocked sleeping(*sleeper, "SELECT SLEEP(5)");
    // The statement starts on another thread, so the first snapshots may come too early. Waiting
    // for the id alone would not do: the session is listed from the moment it connects, at first
    // without this statement.
    const Json s = snapshot_until(*app_, id_, nullptr, [&](const Json& s) {
        auto p = find_process(s["processes"], sleeper->id);
        return p && (*p)["info"] == "SELECT SLEEP(5)";
    });
    ASSERT_FALSE(s.is_null());
    // The dereference holds because the condition above found this id in the very snapshot that
    // was returned.
    const Json p = *find_process(s["processes"], sleeper->id);
    EXPECT_EQ(p["command"], "Query");
    EXPECT_EQ(p["state"], "User sleep");
    EXPECT_EQ(p["user"], server_.user);
    // open_session was called without a database, so the session has none selected.
    EXPECT_EQ(p["db"], nullptr);
    EXPECT_EQ(p["category"], "running");
    const auto queued = find_process(s["query_queue"]["running"], sleeper->id);
    ASSERT_TRUE(queued);
    // The queue must repeat the whole process record, not a shortened form of it.
    EXPECT_EQ(*queued, p);

    // The snapshot's own thread is a session of the server too.
    bool own_thread = false;
    // The process list is read by a statement that is itself running at that moment, so the list
    // has to contain it. The flag is gathered over the whole list, because other sessions may
    // stand before it.
    for (const Json& other : s["query_queue"]["running"]) {
        own_thread = own_thread || other["info"] == "SHOW FULL PROCESSLIST";
    }
    EXPECT_TRUE(own_thread) << s["processes"].dump();

    // Longest first throughout.
    for (const char* list : {"running", "waiting", "queued"}) {
        const Json& l = s["query_queue"][list];
        // Starting at 1 compares neighbours and lets lists of no or one element pass. Times of 5,
        // 3, 3 are in order, while 3, 5 fails at the first pair.
        for (std::size_t i = 1; i < l.size(); ++i) EXPECT_GE(l[i - 1]["time"], l[i]["time"]);
    }
    for (std::size_t i = 1; i < s["processes"].size(); ++i) {
        EXPECT_GE(s["processes"][i - 1]["time"], s["processes"][i]["time"]);
    }
}

TEST_F(MysqlMonitor, AReaderOfALockedTableWaits) {
    mysql_test::ScratchDatabase db("tsq_mon_lock");
    mysql_test::admin("CREATE TABLE tsq_mon_lock.t (a INT) ENGINE=InnoDB");
    mysql_test::admin("INSERT INTO tsq_mon_lock.t VALUES (1), (2), (3)");
    // The view is there for the table count checked at the end: one table and one view make 2.
    mysql_test::admin("CREATE VIEW tsq_mon_lock.v AS SELECT a FROM tsq_mon_lock.t");
    auto holder = open_session(db.name());
    auto reader = open_session(db.name());
    ASSERT_TRUE(holder && reader);
    // LOCK TABLES holds until the session unlocks or ends, so the lock outlives this call and the
    // holder is idle while still blocking the reader.
    run(*holder, "LOCK TABLES t WRITE");
    // The wait has to outlast snapshot_until, which pauses up to 200 times for 100 ms, 20 s in
    // all. With a limit shorter than that the reader could give up before a snapshot showed it
    // waiting.
    run(*reader, "SET SESSION lock_wait_timeout = 60");
    Blocked reading(*reader, "SELECT * FROM t");

    // The condition looks at the state and not at the text, because the statement is listed with
    // its text before it reaches the lock.
    const Json s = snapshot_until(*app_, id_, db.name(), [&](const Json& s) {
        auto p = find_process(s["processes"], reader->id);
        return p && (*p)["state"] == "Waiting for table metadata lock";
    });
    ASSERT_FALSE(s.is_null());
    const Json waiting = *find_process(s["processes"], reader->id);
    EXPECT_EQ(waiting["command"], "Query");
    EXPECT_EQ(waiting["info"], "SELECT * FROM t");
    EXPECT_EQ(waiting["db"], db.name());
    EXPECT_EQ(waiting["category"], "waiting");
    EXPECT_TRUE(listed_in(s["query_queue"]["waiting"], reader->id));
    // The command is "Query" for a running statement as well, so the state has to decide the
    // category, and the reader must not turn up in both lists.
    EXPECT_FALSE(listed_in(s["query_queue"]["running"], reader->id));

    // The holder sits idle between statements.
    const Json idle = *find_process(s["processes"], holder->id);
    EXPECT_EQ(idle["command"], "Sleep");
    EXPECT_EQ(idle["category"], "idle");
    for (const char* list : {"running", "waiting", "queued"}) {
        EXPECT_FALSE(listed_in(s["query_queue"][list], holder->id)) << list;
    }

    // The size counts every row of the schema in information_schema.tables,
    // the view too.
    EXPECT_EQ(s["database"]["name"], db.name());
    EXPECT_EQ(s["database"]["table_count"], 2);
    // A view has NULL for its lengths and SUM passes over NULL, so the expected size is that of
    // the table t. The sum arrives as text and is parsed before it is compared with the JSON
    // number.
    EXPECT_EQ(s["database"]["size_bytes"],
              std::stoull(*first_column("SELECT SUM(data_length + index_length) FROM "
                                        "information_schema.tables WHERE table_schema = "
                                        "'tsq_mon_lock'")
                               .at(0)));
}

TEST_F(MysqlMonitor, CountersOfTwoSnapshotsInCatalogueOrder) {
    const Json first = snapshot(*app_, id_);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const Json second = snapshot(*app_, id_);
    ASSERT_FALSE(first.is_null() || second.is_null());

    // The catalogue in its order, less the counters this server does not
    // have (MariaDB 10.11 has none of the Innodb_rows_* ones), then the
    // variable.
    const std::vector<std::string> catalogue = {"Uptime",
                                                "Threads_connected",
                                                "Threads_running",
                                                "Max_used_connections",
                                                "Questions",
                                                "Queries",
                                                "Slow_queries",
                                                "Bytes_received",
                                                "Bytes_sent",
                                                "Open_tables",
                                                "Opened_tables",
                                                "Table_locks_waited",
                                                "Aborted_connects",
                                                "Innodb_buffer_pool_read_requests",
                                                "Innodb_buffer_pool_reads",
                                                "Innodb_rows_read",
                                                "Innodb_rows_inserted",
                                                "Innodb_rows_updated",
                                                "Innodb_rows_deleted"};
    // The server is asked which counters it has, so the expected list follows the server under
    // test. The loop runs over the catalogue and not over these names, which keeps the catalogue's
    // order.
    const auto names = first_column("SHOW GLOBAL STATUS");
    std::vector<std::string> expected;
    for (const std::string& key : catalogue) {
        if (std::find(names.begin(), names.end(), key) != names.end()) expected.push_back(key);
    }
    // Guards against a short or empty answer to SHOW GLOBAL STATUS, which would shrink the
    // expectation along with it. The catalogue has 19 names; without the four Innodb_rows_* ones
    // 15 remain, so 13 leaves room for two more to be absent.
    ASSERT_GE(expected.size(), 13u);
    // Added after the filter because it is a server variable, which SHOW GLOBAL STATUS does not
    // list.
    expected.push_back("max_connections");
    EXPECT_EQ(metric_keys(first), expected);
    EXPECT_EQ(metric_keys(second), expected);
    monitor_test::expect_key_orders(first);
    monitor_test::expect_key_orders(second);

    // Compared as numbers, because as text "99" would be greater than "100". The snapshots' own
    // statements count as questions, so the counter grows even on a server nobody else uses.
    EXPECT_GT(monitor::read_unsigned_decimal(metric_raw(second, "Questions")),
              monitor::read_unsigned_decimal(metric_raw(first, "Questions")));
    EXPECT_GT(second["collected_at_ms"], first["collected_at_ms"]);

    // Raw values are taken from the same snapshot, as the uptime would have moved on in a fresh
    // query. The expected "value" comes from the monitor's own formatter, so this checks that the
    // formatter is applied and not what its text looks like.
    EXPECT_EQ(first["metrics"][0],
              Json({{"key", "Uptime"},
                    {"label", "Tiempo activo"},
                    {"value", monitor::format_metric_value("Uptime", metric_raw(first, "Uptime"))},
                    {"raw", metric_raw(first, "Uptime")},
                    {"group", "server"}}));
    EXPECT_EQ(first["uptime_seconds"], std::stoull(metric_raw(first, "Uptime")));
    EXPECT_EQ(first["metrics"].back()["label"], "Máx. conexiones permitidas");
    EXPECT_EQ(first["metrics"].back()["group"], "connections");
    EXPECT_EQ(first["metrics"].back()["raw"], *first_column("SELECT @@max_connections").at(0));
    EXPECT_EQ(first["server_version"], *first_column("SELECT @@version").at(0));
    // The queue's numbers must agree with the metrics of the same snapshot. Asking the server
    // again could give another count, since sessions come and go.
    EXPECT_EQ(first["query_queue"]["threads_connected"],
              std::stoull(metric_raw(first, "Threads_connected")));
    EXPECT_EQ(first["query_queue"]["table_locks_waited"],
              std::stoull(metric_raw(first, "Table_locks_waited")));
    EXPECT_EQ(first["database"], nullptr);
}

// The own thread of a snapshot focused on `database`: its USE shows as db.
bool own_thread_in(const Json& s, const Json& database) {
    for (const Json& p : s["processes"]) {
        // Both conditions must hold for one and the same process, as a different session may well
        // be using the database.
        if (p["info"] == "SHOW FULL PROCESSLIST" && p["db"] == database) return true;
    }
    return false;
}

TEST_F(MysqlMonitor, TheDatabaseArgument) {
    // Three ways of naming no database: the argument left out, null, and an empty string. The
    // trace tells which of them failed.
    for (const Json& none : {Json("(absent)"), Json(nullptr), Json("")}) {
        SCOPED_TRACE(none.dump());
        const Json answer = snapshot_answer(*app_, id_, none);
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        EXPECT_EQ(answer["ok"]["database"], nullptr);
    }

    // Names are quoted for USE and for the size query alike.
    mysql_test::ScratchDatabase odd("tsq_mon_q`'\\x");
    // Within backticks just the backtick itself is doubled; the quote and the backslash stand as
    // they are.
    mysql_test::admin("CREATE TABLE `tsq_mon_q``'\\x`.t (a INT)");
    const Json s = snapshot(*app_, id_, odd.name());
    ASSERT_FALSE(s.is_null());
    EXPECT_EQ(s["database"]["name"], odd.name());
    EXPECT_EQ(s["database"]["table_count"], 1);
    // The count above shows that the size query found the schema; this shows that the USE reached
    // it too.
    EXPECT_TRUE(own_thread_in(s, odd.name())) << s["processes"].dump();
}

TEST_F(MysqlMonitor, FailuresInTheUsersWords) {
    for (const char* command : {"get_database_monitor", "get_mysql_monitor"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(error_of(snapshot_answer(*app_, id_, "tsq_mon_missing", command)),
                  "Unknown database 'tsq_mon_missing'");
        EXPECT_EQ(error_of(snapshot_answer(*app_, "no-such-id", nullptr, command)),
                  "Conexión no encontrada o no activa");
    }

    // Both names answer one behaviour.
    const Json other = snapshot_answer(*app_, id_, nullptr, "get_mysql_monitor");
    ASSERT_TRUE(other.contains("ok")) << other.dump();
    EXPECT_EQ(monitor_test::keys_of(other["ok"]), monitor_test::kSnapshotKeys);
    EXPECT_EQ(metric_keys(other["ok"]).back(), "max_connections");

    const std::string file = home_ / "local.db";
    // Creates a file of zero bytes, which SQLite accepts as an empty database.
    std::ofstream(file).flush();
    // For SQLite the host field carries the path of the file, and the port, user and password stay
    // empty.
    const std::string sqlite = save_connection(*app_, Json{{"name", "local"},
                                                           {"host", file},
                                                           {"port", 0},
                                                           {"user", ""},
                                                           {"password", ""},
                                                           {"database", nullptr},
                                                           {"db_type", "sqlite"}});
    // Connecting has to succeed first, so that the refusal that follows comes from the monitor and
    // not from a connection that was never opened.
    ASSERT_EQ(app_->call("connect_db", {{"connectionId", sqlite}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(error_of(snapshot_answer(*app_, sqlite, nullptr)),
              "El monitor no está disponible para bases SQLite");

    // Comes last because id_ is of no use afterwards. A closed connection gets the same answer as
    // an id that never existed.
    ASSERT_EQ(app_->call("disconnect_db", {{"connectionId", id_}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(error_of(snapshot_answer(*app_, id_, nullptr)), "Conexión no encontrada o no activa");
}

// Snapshots of one connection at once share nothing and all answer.
TEST(MysqlMonitorInProcess, SnapshotsOfOneConnectionAtOnce) {
    if (mysql_test::server().host.empty()) GTEST_FAIL() << "no test server";
    db::register_mysql_connection("tsq_mon_parallel", mysql_test::target());
    // Each thread writes just its own element and the vector is not resized while they run, so no
    // lock is needed. The slots start as failures, so one that was never written would show up as
    // "not run".
    std::vector<util::Result<monitor::MonitorSnapshot>> results(4, util::fail("not run"));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value, since the loop changes it while the threads are already
        // running.
        threads.emplace_back([&results, i] {
            results[i] = monitor::collect_monitor_snapshot("tsq_mon_parallel", "mysql");
        });
    }
    // Joined before the connection is removed and before the results are read. The assertions also
    // have to wait until here, as returning early with unjoined threads would terminate the
    // program.
    for (auto& t : threads) t.join();
    db::remove_connection("tsq_mon_parallel");
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_TRUE(r->database);
        // The name is the one passed to collect_monitor_snapshot.
        EXPECT_EQ(r->database->name, "mysql");
        EXPECT_GT(r->database->table_count, 0u);
    }
}

}  // namespace
