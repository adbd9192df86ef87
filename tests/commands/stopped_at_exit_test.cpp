// A statement the program still runs on a server when the program is stopped
// by a signal is stopped on that server first: gone at once, nothing of it
// committed. Without that a server runs it on (a sleep, a long computation,
// a wait for a row lock) and commits it after the program is gone.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "mysql_driver/mysql_test_server.h"
#include "postgres/pg_test_server.h"
#include "support/command_calls.h"
#include "support/invoke_process.h"
#include "support/running_statement_queries.h"

namespace {

using test_support::home_env;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::save_connection;
using test_support::TempDir;

constexpr const char* kMarker = "tsq_stopped_at_exit";

// One server as the test sees it: sessions of the test's own (to set up,
// to hold a row lock, to read what was committed) and what the program
// runs there.
class Server {
public:
    virtual ~Server() = default;
    // The program's connection form to the test's database.
    virtual Json form() const = 0;
    virtual std::string database() const = 0;
    // A session of the test's own in the test's database.
    virtual std::unique_ptr<Server> session() const = 0;
    // Runs a statement on this session; a failure fails the test.
    virtual void run(const std::string& statement) = 0;
    // The first value of the first row.
    virtual std::string value(const std::string& query) = 0;
    // How many other sessions run a statement that holds `marker`.
    virtual std::string running_like(const std::string& marker) = 0;
    // A write that keeps the server busy far longer than any test waits.
    virtual std::string long_write(const std::string& marker) const = 0;
};

class Postgres : public Server {
public:
    Postgres(pg_test::Server server, std::string database)
        : server_(std::move(server)), database_(std::move(database)) {
        auto client = postgres::pg_connect(pg_test::config(server_, "disable"), database_);
        if (!client) {
            ADD_FAILURE() << client.error().message();
            return;
        }
        client_.emplace(std::move(*client));
    }
    Json form() const override {
        return Json{{"name", "PG al salir"},        {"host", server_.host},
                    {"port", server_.tls_port},     {"user", server_.user},
                    {"password", server_.password}, {"database", database_},
                    {"db_type", "postgresql"},      {"pg_ssl_mode", "disable"}};
    }
    std::string database() const override { return database_; }
    std::unique_ptr<Server> session() const override {
        return std::make_unique<Postgres>(server_, database_);
    }
    void run(const std::string& statement) override {
        ASSERT_TRUE(client_);
        auto done = client_->simple_query(statement);
        ASSERT_TRUE(done) << statement << ": " << done.error().message();
    }
    std::string value(const std::string& query) override {
        if (!client_) return "";
        auto rows = client_->query(query);
        EXPECT_TRUE(rows) << query << ": " << rows.error().message();
        if (!rows || rows->rows.empty() || rows->rows[0].empty()) return "";
        return rows->rows[0][0].value_or("NULL");
    }
    std::string running_like(const std::string& marker) override {
        return value(test_support::postgres_running_like(marker));
    }
    std::string long_write(const std::string& marker) const override {
        return "INSERT INTO t (id, v) SELECT 2, length('" + marker + "') FROM pg_sleep(25)";
    }

private:
    pg_test::Server server_;
    std::string database_;
    std::optional<postgres::PgClient> client_;
};

class Mariadb : public Server {
public:
    explicit Mariadb(std::string database) : database_(std::move(database)) {
        target_ = mysql_test::target(database_);
        if (!target_) return;
        auto connection = mysql_driver::mysql_connect(*target_);
        if (!connection) {
            ADD_FAILURE() << connection.error().message();
            return;
        }
        connection_.emplace(std::move(*connection));
    }
    Json form() const override {
        const mysql_test::ServerSettings s = mysql_test::server();
        return Json{{"name", "MariaDB al salir"},
                    {"host", s.host},
                    {"port", s.port},
                    {"user", s.user},
                    {"password", s.password},
                    {"database", database_},
                    {"db_type", "mysql"}};
    }
    std::string database() const override { return database_; }
    std::unique_ptr<Server> session() const override {
        return std::make_unique<Mariadb>(database_);
    }
    void run(const std::string& statement) override {
        ASSERT_TRUE(connection_);
        auto done = mysql_driver::mysql_exec(*connection_, statement);
        if (done) done = mysql_driver::mysql_drain_results(*connection_);
        ASSERT_TRUE(done) << statement << ": " << done.error().message();
    }
    std::string value(const std::string& query) override {
        if (!connection_) return "";
        auto rows = mysql_driver::mysql_query_rows(*connection_, query);
        EXPECT_TRUE(rows) << query << ": " << rows.error().message();
        if (!rows || rows->empty()) return "";
        return mysql_driver::mysql_row_opt_string(rows->front(), 0).value_or("NULL");
    }
    std::string running_like(const std::string& marker) override {
        return value(test_support::mariadb_running_like(marker));
    }
    std::string long_write(const std::string& marker) const override {
        // Over more than one row: a stopped BENCHMARK gives 0, and a
        // statement of one row would then commit that row all the same.
        return "INSERT INTO t (id, v) SELECT seq, BENCHMARK(600000000, MD5('" + marker +
               "')) FROM seq_2_to_3";
    }

private:
    std::string database_;
    std::shared_ptr<const mysql_driver::MysqlTarget> target_;
    std::optional<mysql_driver::MysqlConnection> connection_;
};

// Polls the sessions running `marker` until they are `wanted` or `limit`
// has passed.
bool becomes(Server& server, const std::string& marker, const std::string& wanted,
             std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (server.running_like(marker) == wanted) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

struct StopCase {
    int signal;
    bool waits_on_a_row_lock;  // else a long write
    bool from_a_file = false;  // run by the import of a script file
};

constexpr StopCase kCases[] = {
    {SIGTERM, false}, {SIGINT, false}, {SIGHUP, true}, {SIGTERM, true}, {SIGTERM, false, true},
};

// For each case: the program runs the statement, the test sees it on the
// server, stops the program by the signal, and then sees the statement gone
// within 3 s and nothing of it committed (a lock that another session held
// is released only after that, so a statement still queued on it would
// commit then).
void stop_while_running(const Server& server, const TempDir& home) {
    std::unique_ptr<Server> own = server.session();
    own->run("CREATE TABLE t (id INT PRIMARY KEY, v INT)");
    for (const StopCase& c : kCases) {
        SCOPED_TRACE(fmt::format("{}, {}{}", ::strsignal(c.signal),
                                 c.waits_on_a_row_lock ? "waiting on a row lock" : "long write",
                                 c.from_a_file ? ", imported from a file" : ""));
        own->run("DELETE FROM t");
        own->run("INSERT INTO t (id, v) VALUES (1, 0)");
        std::unique_ptr<Server> holder = server.session();
        if (c.waits_on_a_row_lock) {
            holder->run("BEGIN");
            holder->run("UPDATE t SET v = 1 WHERE id = 1");
        }
        const std::string statement =
            c.waits_on_a_row_lock
                ? fmt::format("UPDATE t SET v = 2 WHERE id = 1 AND '{}' <> ''", kMarker)
                : server.long_write(kMarker);

        InvokeProcess app(home_env(home));
        const std::string id = save_connection(app, server.form());
        ASSERT_EQ(app.call("connect_db", {{"connectionId", id}}), Json({{"ok", nullptr}}));
        if (c.from_a_file) {
            const std::string script = home / "al_salir.sql";
            std::ofstream(script, std::ios::binary | std::ios::trunc) << statement << ";\n";
            const Json checked =
                app.call("check_sql_import",
                         {{"connectionId", id}, {"database", server.database()}, {"path", script}});
            ASSERT_TRUE(checked.contains("ok")) << checked.dump();
            app.post("import_sql_file", {{"connectionId", id},
                                         {"database", server.database()},
                                         {"path", script},
                                         {"keepDatabase", false},
                                         {"importId", "al_salir"},
                                         {"fileSize", checked["ok"]["size"]},
                                         {"fileModified", checked["ok"]["modified"]}});
        } else {
            app.post("execute_query",
                     {{"connectionId", id}, {"database", server.database()}, {"sql", statement}});
        }
        ASSERT_TRUE(becomes(*own, kMarker, "1", std::chrono::seconds(20)))
            << "the statement never ran";

        ASSERT_EQ(::kill(app.pid(), c.signal), 0);
        EXPECT_TRUE(becomes(*own, kMarker, "0", std::chrono::seconds(3)))
            << "the statement runs on after the program was stopped";
        EXPECT_EQ(app.finish(), 128 + c.signal);

        if (c.waits_on_a_row_lock) holder->run("ROLLBACK");
        // A statement still queued on the lock would take it before this
        // read and commit; the read waits for it.
        own->run("BEGIN");
        EXPECT_EQ(own->value("SELECT v FROM t WHERE id = 1 FOR UPDATE"), "0");
        own->run("COMMIT");
        EXPECT_EQ(own->value("SELECT COUNT(*) FROM t"), "1");
    }
}

TEST(StoppedAtExit, AStopSignalStopsThePostgresStatementsStillRunning) {
    const pg_test::Server server = pg_test::server();
    ASSERT_FALSE(server.host.empty());
    pg_test::ScratchDatabase database(pg_test::config(server, "disable"));
    TempDir home;
    stop_while_running(Postgres(server, database.name()), home);
}

TEST(StoppedAtExit, AStopSignalStopsTheMariadbStatementsStillRunning) {
    ASSERT_FALSE(mysql_test::server().host.empty());
    mysql_test::ScratchDatabase database("tsq_stopped_at_exit");
    TempDir home;
    stop_while_running(Mariadb(database.name()), home);
}

}  // namespace
