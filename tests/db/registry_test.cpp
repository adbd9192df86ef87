// The registry of open connections and the engine-independent dispatch,
// with real SQLite files behind the entries.
#include "db/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "db/db.h"
#include "sqlite/sqlite_support.h"

namespace {

using sqlite_test::make_database;
using test_support::TempDir;
using ::testing::UnorderedElementsAre;

// Tests that register connections under ids, look them up, replace and remove them, and run
// queries and scripts through the dispatch. The registry is state shared by the whole process, so
// the Registry fixture empties it after each test; its SQLite handles are opened on files in a
// folder of its own. A query test registers a handle, builds a request naming the id, and checks
// the rows or the exact error text that comes back. The plain tables cover the functions that need
// no entry: type names, engines and the maintenance database's refusals.
db::QueryRequest request(std::string id, std::string sql) {
    db::QueryRequest r;
    r.connection_id = std::move(id);
    r.sql = std::move(sql);
    return r;
}

// Initialising this at namespace scope adds the environment before main runs the tests, which
// GoogleTest requires. GoogleTest owns the object, so the pointer must not be deleted.
const auto* const kUriOff = ::testing::AddGlobalTestEnvironment(new sqlite_test::UriOffEnvironment);

class Registry : public ::testing::Test {
protected:
    void TearDown() override {
        // Entries outlive the fixture object, so one left here would still be listed in the next
        // test; UnknownIdsAreNotFound expects an empty list.
        for (const std::string& id : db::list_connection_ids()) db::remove_connection(id);
    }

    // A new name gives a table t with a single row, 1, and the row counts expected below include
    // that row. Opening the same name twice in one test would insert a second one, since only the
    // CREATE is conditional.
    sqlite::SqliteHandle open_file(const std::string& name) {
        const std::string path = dir_ / name;
        make_database(path, "CREATE TABLE IF NOT EXISTS t(a); INSERT INTO t VALUES (1);");
        return *sqlite::sqlite_open(path);
    }

    // Destroyed after TearDown, so the registry has let go of its entries before the folder object
    // goes.
    TempDir dir_;
};

TEST_F(Registry, UnknownIdsAreNotFound) {
    // The empty id gets no special treatment: it is simply not found, like the others.
    for (std::string_view id : {"never", " never", ""}) {
        auto entry = db::get_connection(id);
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error().message(), "Conexión no encontrada");
        EXPECT_FALSE(db::has_connection(id));
        EXPECT_FALSE(db::is_sqlite_connection(id));
        EXPECT_FALSE(db::is_postgres_connection(id));
        EXPECT_FALSE(db::get_mysql_handle(id).has_value());
        db::remove_connection(id);  // no error, no change
    }
    // Neither the failed lookups nor the removals may leave an entry behind.
    EXPECT_TRUE(db::list_connection_ids().empty());
}

TEST_F(Registry, KindsAndCopies) {
    db::register_sqlite_connection("s", open_file("a.db"));
    // The fields are positional: host, user, password, SSL mode, port. The checks on the copy
    // below would catch two of them swapped.
    postgres::PgConfig config{"db.local", "app", "secret", "require", 5433};
    db::register_postgres_connection("p", config);
    auto target = std::make_shared<const mysql_driver::MysqlTarget>();
    db::register_mysql_connection("m", target);

    EXPECT_THAT(db::list_connection_ids(), UnorderedElementsAre("s", "p", "m"));
    EXPECT_TRUE(db::is_sqlite_connection("s"));
    EXPECT_FALSE(db::is_sqlite_connection("p"));
    EXPECT_TRUE(db::is_postgres_connection("p"));
    EXPECT_FALSE(db::is_postgres_connection("m"));
    // Shared pointers compare by address, so this asks for the very target that was registered,
    // not an equal one.
    EXPECT_EQ(db::get_mysql_handle("m"), target);
    EXPECT_FALSE(db::get_mysql_handle("s").has_value());
    EXPECT_FALSE(db::has_connection("S"));  // ids compare byte for byte

    auto pg = db::get_connection("p");
    ASSERT_TRUE(pg);
    EXPECT_EQ(pg->engine, db::Engine::Postgres);
    // Refers into pg, so it is valid only while pg holds its value; the registry is not asked
    // again.
    const postgres::PgConfig& copy = pg->postgres();
    EXPECT_EQ(copy.host, "db.local");
    EXPECT_EQ(copy.user, "app");
    EXPECT_EQ(copy.password, "secret");
    EXPECT_EQ(copy.ssl_mode, "require");
    EXPECT_EQ(copy.port, 5433);

    db::remove_connection("p");
    EXPECT_FALSE(db::has_connection("p"));
    EXPECT_TRUE(db::has_connection("s"));
}

TEST_F(Registry, ReplacedSqliteConnectionClosesWithItsLastUser) {
    sqlite::SqliteHandle first = open_file("a.db");
    // Watches the connection without owning it, so expired() tells when the last real owner has
    // gone.
    std::weak_ptr<sqlite::SqliteConnection> first_connection = first.connection;
    // Moved, not copied: a handle left in this local would keep the connection alive and the last
    // check would fail.
    db::register_sqlite_connection("x", std::move(first));
    auto held = db::get_connection("x");  // a running operation's copy
    ASSERT_TRUE(held);

    // From here the registry holds b.db, and held is the only owner left of the connection to
    // a.db.
    db::register_sqlite_connection("x", open_file("b.db"));
    EXPECT_EQ(db::get_connection("x")->sqlite().path, dir_ / "b.db");
    EXPECT_FALSE(first_connection.expired());
    // Putting an error in place of the value destroys the handle inside held, which drops the last
    // owner.
    held = util::fail("released");
    EXPECT_TRUE(first_connection.expired());
}

TEST_F(Registry, QueryOnARemovedEntryFinishesOnItsCopy) {
    db::register_sqlite_connection("x", open_file("a.db"));
    auto copy = db::get_connection("x");
    std::weak_ptr<sqlite::SqliteConnection> connection = copy->sqlite().connection;
    db::remove_connection("x");
    // Runs on the handle directly, because a dispatch by id would no longer find the entry.
    auto ran = sqlite::sqlite_run_query(copy->sqlite(), "SELECT COUNT(*) FROM t");
    ASSERT_TRUE(ran);
    // Cells arrive as JSON strings, even for a number: the one row of t counts as "1".
    EXPECT_EQ(ran->rows_json.text(), R"([["1"]])");
    copy = util::fail("released");
    EXPECT_TRUE(connection.expired());
    EXPECT_EQ(db::run_query(request("x", "SELECT 1")).error().message(), "Conexión no encontrada");
}

// A script file runs statement by statement as it is read, its failure
// naming the statement and line of the file.
TEST_F(Registry, AScriptFileRunsAsItIsRead) {
    db::register_sqlite_connection("x", open_file("a.db"));
    const std::string script = dir_ / "script.sql";
    // Two traps in one literal: a byte that is not valid UTF-8, and a semicolon inside quotes that
    // must not end the statement.
    std::string text = "PRAGMA synchronous = OFF;\nINSERT INTO t VALUES ('\xFF;');\n";
    // Longer than a block of the reader.
    for (int i = 0; i < 400; ++i)
        text += "INSERT INTO t VALUES ('" + std::string(250, 'x') + std::to_string(i) + "');\n";
    text += "INSERT INTO missing VALUES (1);\nINSERT INTO t VALUES (-1);\n";
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the script is read.
    std::ofstream(script, std::ios::binary) << text;

    // The SQL text stays empty; the statements come from the reader set on the next line.
    db::QueryRequest run = request("x", "");
    run.statements = db::file_statements(script, db::Engine::Sqlite);
    auto ran = db::run_query(run);
    ASSERT_FALSE(ran);
    EXPECT_THAT(ran.error().message(),
                ::testing::StartsWith("Error en la sentencia 403 de 404 (línea 403)"));
    auto counted = db::run_query(request("x", "SELECT COUNT(*) FROM t"));
    ASSERT_TRUE(counted);
    // What ran before the failure stays: 1 row from open_file, 1 with the odd byte and 400 from
    // the loop make 402. The -1 after the failure is not inserted.
    EXPECT_EQ(counted->rows_json.text(), R"([["402"]])");

    // A file that cannot be opened is reported by run_query, not where the reader is made.
    run.statements = db::file_statements(dir_ / "none.sql", db::Engine::Sqlite);
    auto missing = db::run_query(run);
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message(), ::testing::HasSubstr("No such file or directory"));
}

TEST_F(Registry, ConcurrentUseKeepsOneEntryPerId) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                const std::string id = "id" + std::to_string(i % 10);
                // About a third of the rounds remove. The threads are out of step: at i = 0,
                // thread 0 removes id0 while thread 1 registers it.
                if ((i + t) % 3 == 0) {
                    db::remove_connection(id);
                } else {
                    db::register_postgres_connection(
                        id, postgres::PgConfig{"h", "u", "p", "prefer", 1});
                    (void)db::get_connection(id);
                }
            }
        });
    }
    // Joined before the list is read, so nothing changes it any more; destroying a thread still
    // joinable would end the process.
    for (auto& thread : threads) thread.join();
    const auto ids = db::list_connection_ids();
    // An upper bound only, as the last operation on an id may have been a removal.
    EXPECT_LE(ids.size(), 10u);
    // The set drops duplicates, so equal sizes mean that no id is listed twice.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

TEST_F(Registry, DatabaseListAndPingOnSqlite) {
    db::register_sqlite_connection("x", open_file("a.db"));
    EXPECT_THAT(*db::list_database_names("x"), ::testing::ElementsAre("main"));
    make_database(dir_ / "other.db", "CREATE TABLE o(a)");
    // ATTACH lasts as long as its connection, so the second listing is made with other attached,
    // and still gives main alone.
    ASSERT_TRUE(db::run_query(request("x", "ATTACH '" + (dir_ / "other.db") + "' AS other")));
    EXPECT_THAT(*db::list_database_names("x"), ::testing::ElementsAre("main"));
    EXPECT_TRUE(db::ping_connection("x"));

    EXPECT_EQ(db::list_database_names("none").error().message(), "Conexión no encontrada");
    EXPECT_EQ(db::ping_connection("none").error().message(), "Conexión no encontrada");
}

// Case is folded over the whole name, blanks are kept, and whatever is not recognised becomes
// mysql: "SQLite3" gives sqlite, but " pg" gives mysql because of its blank.
TEST(NormalizeDbType, FullLowerCaseWithoutTrim) {
    const std::pair<std::string, std::string> cases[] = {
        {"pg", "postgresql"},         {"PG", "postgresql"},  {"Postgres", "postgresql"},
        {"PostgreSQL", "postgresql"}, {"sqlite", "sqlite"},  {"SQLite3", "sqlite"},
        {"SQLITE", "sqlite"},         {" pg", "mysql"},      {"pg ", "mysql"},
        {"postgre", "mysql"},         {"mariadb", "mysql"},  {"", "mysql"},
        {"mysql", "mysql"},           {"\xC4\xB0", "mysql"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(db::normalize_db_type(input), expected) << input;
}

// Expects the names normalize_db_type produces. No case folding or alias applies here, so "SQLite"
// and "pg" fall to MySql like any unknown text.
TEST(EngineOf, TheExactSavedType) {
    const std::pair<std::string, db::Engine> cases[] = {
        {"postgresql", db::Engine::Postgres},
        {"sqlite", db::Engine::Sqlite},
        {"mysql", db::Engine::MySql},
        {"SQLite", db::Engine::MySql},
        {"pg", db::Engine::MySql},
        {"postgresql ", db::Engine::MySql},
        {"", db::Engine::MySql},
    };
    for (const auto& [saved, engine] : cases) EXPECT_EQ(db::engine_of(saved), engine) << saved;
}

// Both the reason and the database name count: "does not exist" is a refusal for postgres but not
// for shop, and a failed login or connection is none.
TEST(MaintenanceDatabase, OnlyARefusalOfPostgresItselfCounts) {
    const std::pair<std::string, bool> cases[] = {
        {"connection to server at \"h\", port 5432 failed: FATAL:  database \"postgres\" does "
         "not exist",
         true},
        {"FATAL:  permission denied for database \"postgres\"\nDETAIL:  User does not have "
         "CONNECT privilege.",
         true},
        {"FATAL:  database \"shop\" does not exist", false},
        {"FATAL:  password authentication failed for user \"ana\"", false},
        {"could not connect to server: Connection refused", false},
    };
    for (const auto& [error, refused] : cases)
        EXPECT_EQ(db::refuses_maintenance_database(error), refused) << error;
}

TEST_F(Registry, ScriptErrorsAreWordedByTheEntrysEngine) {
    db::register_sqlite_connection("x", open_file("a.db"));
    // query_only makes the connection refuse writes, so the second statement fails. The setting
    // stays on, which the lone INSERT below relies on.
    auto ran = db::run_query(request("x", "PRAGMA query_only = 1; INSERT INTO t VALUES (2)"));
    ASSERT_FALSE(ran);
    // Reworded first, then said of the statement that failed.
    EXPECT_EQ(ran.error().message(),
              "Error en la sentencia 2 de 2 (línea 1): La base de datos está en solo lectura.\n"
              "La anterior se ejecutó.");
    auto alone = db::run_query(request("x", "INSERT INTO t VALUES (3)"));
    ASSERT_FALSE(alone);
    // A single statement gets the reworded message without a position in front.
    EXPECT_EQ(alone.error().message(), "La base de datos está en solo lectura.");
    EXPECT_EQ(db::run_query(request("gone", "SELECT 1")).error().message(),
              "Conexión no encontrada");
}

// Whether the run rolled back the transaction it left open travels beside
// the text: a failure's own words may end as the rollback's line does.
TEST_F(Registry, ARolledBackTransactionIsToldBesideTheText) {
    db::register_sqlite_connection("x", open_file("a.db"));
    struct Case {
        const char* what;
        std::string sql;
        std::string text;
        bool rolled_back;
    };
    // Both cases share one connection, in this order: the first must leave no transaction open, or
    // the second would not start outside one. The second quotes the rollback's words as a table
    // name, so only the flag tells the two apart.
    const Case cases[] = {
        {"a failure inside the transaction",
         "BEGIN; INSERT INTO t VALUES (2); INSERT INTO nosuch VALUES (1)",
         "Error en la sentencia 3 de 3 (línea 1): no such table: nosuch\nLas 2 anteriores se "
         "ejecutaron, pero la transacción abierta se deshizo.",
         true},
        {"a name that ends in the rollback's words",
         "SELECT * FROM \"La transacción abierta se deshizo.\"",
         "no such table: La transacción abierta se deshizo.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ran = db::run_query(request("x", c.sql));
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().message(), c.text);
        EXPECT_EQ(ran.error().transaction_rolled_back(), c.rolled_back);
    }
}

}  // namespace
