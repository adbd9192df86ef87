// The catalogue readers on real files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sqlite/sqlite.h"
#include "sqlite_support.h"

namespace {

using sqlite_test::make_database;
using test_support::TempDir;
using ::testing::ElementsAre;

// The variable exists only so that the call runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment, so it must not be deleted here.
const auto* const kUriOff = ::testing::AddGlobalTestEnvironment(new sqlite_test::UriOffEnvironment);

// Each entry serves a test below, so a change here can shift expected lists, counts or key
// numbers. The names mix upper and lower case to tell a case-insensitive order from a byte order,
// in which Alpha would still lead but for another reason. The doubled quote in "we""ird" stores a
// single one, which the readers must quote again.
constexpr const char* kSchema = R"(
CREATE TABLE zeta(a);
CREATE TABLE Alpha(id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x', untyped, score REAL DEFAULT (1 + 2));
CREATE TABLE beta(k1 INT, k2 TEXT, v BLOB, PRIMARY KEY (k2, k1), UNIQUE (v));
CREATE TABLE SQLite1notes(a);
CREATE TABLE sqlitex(a);
CREATE TABLE "we""ird"(a INT);
CREATE VIEW v AS SELECT 1;
CREATE INDEX idx_expr ON Alpha(name, lower(name));
CREATE INDEX idx_only_expr ON Alpha(lower(name));
CREATE UNIQUE INDEX idx_weird ON "we""ird"(a);
CREATE TABLE parent(a INT, b INT, PRIMARY KEY (a, b));
CREATE TABLE child(x INT, y INT, z INT,
  FOREIGN KEY (x, y) REFERENCES parent(a, b) ON DELETE CASCADE,
  FOREIGN KEY (y, z) REFERENCES parent);
)";

class SqliteCatalogue : public ::testing::Test {
protected:
    // Runs before each test, so the rows one test inserts are not seen by another.
    void SetUp() override {
        make_database(dir_ / "c.db", kSchema);
        handle_ = *sqlite::sqlite_open(dir_ / "c.db");
    }
    // Declared before handle_ on purpose to keep: members are destroyed in reverse, so the handle
    // goes before the directory that holds its file.
    TempDir dir_;
    sqlite::SqliteHandle handle_;
};

TEST_F(SqliteCatalogue, ListsTablesWithoutSqliteOnesInCaseInsensitiveOrder) {
    auto tables = sqlite::sqlite_list_tables(handle_);
    ASSERT_TRUE(tables);
    // The view v is absent, and so are SQLite1notes and sqlitex, which have no underscore after
    // the prefix: the filter drops them too, whatever their case.
    EXPECT_THAT(*tables, ElementsAre("Alpha", "beta", "child", "parent", "we\"ird", "zeta"));
}

TEST_F(SqliteCatalogue, Columns) {
    auto columns = sqlite::sqlite_list_columns(handle_, "Alpha");
    ASSERT_TRUE(columns) << columns.error().message();
    ASSERT_EQ(columns->size(), 4u);
    EXPECT_EQ(
        sql::to_json((*columns)[0]).dump(),
        R"({"name":"id","type":"INTEGER","nullable":true,"key":"PRI","default_val":null,"extra":"","comment":"","charset":null,"collation":null})");
    // Defaults are SQL text, not values: the quotes of 'x' stay, while the parentheses around 1 +
    // 2 are gone in the check below.
    EXPECT_EQ((*columns)[1].default_val, "'x'");
    EXPECT_FALSE((*columns)[1].nullable);
    EXPECT_EQ((*columns)[2].type, "");
    EXPECT_EQ((*columns)[3].default_val, "1 + 2");

    auto composite = sqlite::sqlite_list_columns(handle_, "beta");
    ASSERT_TRUE(composite);
    // Columns come in declared order, k1 then k2, though the key lists k2 first; both members of a
    // composite key are marked.
    EXPECT_EQ((*composite)[0].key, "PRI");
    EXPECT_EQ((*composite)[1].key, "PRI");
    // The UNIQUE constraint on v leaves no mark in key; it shows up only among the indexes.
    EXPECT_EQ((*composite)[2].key, "");

    // An unknown table gives an empty list, not an error, unlike the DDL and statistics readers.
    EXPECT_TRUE(sqlite::sqlite_list_columns(handle_, "missing")->empty());
    EXPECT_EQ(sqlite::sqlite_list_columns(handle_, "we\"ird")->size(), 1u);
}

TEST_F(SqliteCatalogue, Indexes) {
    auto indexes = sqlite::sqlite_list_indexes(handle_, "Alpha");
    ASSERT_TRUE(indexes) << indexes.error().message();
    // Only the two declared indexes: an INTEGER PRIMARY KEY is the rowid itself and needs no
    // automatic index.
    ASSERT_EQ(indexes->size(), 2u);
    // index_list gives the newest first.
    EXPECT_EQ((*indexes)[0].name, "idx_only_expr");
    // An expression has no column name to list, so an index made only of lower(name) has no
    // columns, and idx_expr below keeps just its plain one.
    EXPECT_TRUE((*indexes)[0].columns.empty());
    EXPECT_EQ((*indexes)[1].name, "idx_expr");
    EXPECT_THAT((*indexes)[1].columns, ElementsAre("name"));
    EXPECT_EQ((*indexes)[1].index_type, "BTREE");
    EXPECT_FALSE((*indexes)[1].unique);

    auto beta = sqlite::sqlite_list_indexes(handle_, "beta");
    ASSERT_TRUE(beta);
    ASSERT_EQ(beta->size(), 2u);  // the automatic indexes of UNIQUE and PRIMARY KEY
    for (const auto& index : *beta) EXPECT_TRUE(index.unique) << index.name;

    auto weird = sqlite::sqlite_list_indexes(handle_, "we\"ird");
    ASSERT_TRUE(weird);
    ASSERT_EQ(weird->size(), 1u);
    EXPECT_THAT((*weird)[0].columns, ElementsAre("a"));
    EXPECT_TRUE(sqlite::sqlite_list_indexes(handle_, "missing")->empty());
}

TEST_F(SqliteCatalogue, ForeignKeysGroupedAndImplicitParentColumns) {
    auto keys = sqlite::sqlite_list_foreign_keys(handle_, "child");
    ASSERT_TRUE(keys) << keys.error().message();
    // Four column pairs are stored, two for each key, and have to be grouped into two entries.
    ASSERT_EQ(keys->size(), 2u);
    // SQLite numbers the keys from the last declared.
    EXPECT_EQ(
        sql::to_json((*keys)[0]).dump(),
        R"({"name":"fk_child_0","columns":["y","z"],"referenced_table":"parent","referenced_columns":["a","b"],"on_update":"NO ACTION","on_delete":"NO ACTION"})");
    // The name is built from the table and SQLite's key number, giving fk_child_1 for the first
    // declared key. Key 0 above names no parent columns, so its a and b come from the primary key
    // of parent.
    EXPECT_EQ(
        sql::to_json((*keys)[1]).dump(),
        R"({"name":"fk_child_1","columns":["x","y"],"referenced_table":"parent","referenced_columns":["a","b"],"on_update":"NO ACTION","on_delete":"CASCADE"})");
    EXPECT_TRUE(sqlite::sqlite_list_foreign_keys(handle_, "zeta")->empty());
}

TEST_F(SqliteCatalogue, Ddl) {
    EXPECT_EQ(*sqlite::sqlite_table_ddl(handle_, "zeta"), "CREATE TABLE zeta(a)");
    // The name is matched with its case here, although SQLite itself would accept ZETA for zeta in
    // a query.
    EXPECT_EQ(sqlite::sqlite_table_ddl(handle_, "ZETA").error().message(),
              "Query returned no rows");
    // A view is not taken for a table, so it ends in the same error as a name that does not exist.
    EXPECT_EQ(sqlite::sqlite_table_ddl(handle_, "v").error().message(), "Query returned no rows");
    EXPECT_EQ(sqlite::sqlite_table_ddl(handle_, "missing").error().message(),
              "Query returned no rows");
}

TEST_F(SqliteCatalogue, StatsShareTheFileSize) {
    ASSERT_TRUE(sqlite::sqlite_run_query(handle_, "INSERT INTO zeta VALUES (1), (2)"));
    auto zeta = sqlite::sqlite_table_stats(handle_, "zeta");
    auto alpha = sqlite::sqlite_table_stats(handle_, "Alpha");
    ASSERT_TRUE(zeta && alpha);
    EXPECT_EQ(zeta->rows, 2u);
    EXPECT_EQ(alpha->rows, 0u);
    EXPECT_EQ(zeta->database, "main");
    EXPECT_GT(zeta->total_bytes, 0u);
    // The size is that of the file, not of one table: zeta with two rows and the empty Alpha
    // report the same figure.
    EXPECT_EQ(zeta->total_bytes, alpha->total_bytes);
    // A database file is a whole number of pages, and SQLite's default page is 4096 bytes.
    EXPECT_EQ(zeta->total_bytes % 4096, 0u);
    EXPECT_EQ(sqlite::sqlite_table_stats(handle_, "missing").error().message(),
              "no such table: missing");
}

TEST_F(SqliteCatalogue, NameThatIsNotUtf8IsListedAsStored) {
    // The literal is cut after \xff because b is a hex digit and would be read as part of the
    // escape.
    make_database(dir_ / "odd.db",
                  "CREATE TABLE \"a\xff"
                  "b\"(x);");
    auto odd = sqlite::sqlite_open(dir_ / "odd.db");
    ASSERT_TRUE(odd);
    // The stored bytes, by which the table's figures are read.
    auto tables = sqlite::sqlite_list_tables(*odd);
    ASSERT_TRUE(tables) << tables.error().message();
    EXPECT_EQ(*tables, std::vector<std::string>{"a\xff"
                                                "b"});
    // The listed name goes back in unchanged. Had the listing replaced the byte, no table would
    // match and this would fail.
    auto stats = sqlite::sqlite_table_stats(*odd, tables->front());
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ(stats->rows, 0u);
    // Scripts show such a name with U+FFFD instead of failing.
    auto ran = sqlite::sqlite_run_query(*odd, "SELECT name FROM sqlite_master");
    ASSERT_TRUE(ran);
    // The single byte FF turns into the three bytes EF BF BD, which encode U+FFFD, so the result
    // is valid UTF-8 for JSON.
    EXPECT_EQ(ran->rows_json.text(),
              "[[\"a\xEF\xBF\xBD"
              "b\"]]");
}

}  // namespace
