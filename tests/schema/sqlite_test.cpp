// The schema commands on a real SQLite file through tessarond-invoke.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "schema/schema_cases.h"
#include "sqlite/sqlite_support.h"
#include "support/command_calls.h"

namespace {

using schema_test::Case;
using schema_test::column;
using schema_test::db_args;
using schema_test::err;
using schema_test::ok;
using schema_test::table_args;
using test_support::home_env;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::TempDir;

// The variable exists only so that the call runs during static initialisation, before main starts
// the tests. gtest takes ownership of the environment and deletes it, so nothing here may do so.
const auto* const kUriOff = ::testing::AddGlobalTestEnvironment(new sqlite_test::UriOffEnvironment);

// Used twice: fixture_script runs it, and get_table_ddl must return it character for character,
// line break included, as SQLite keeps the text of the statement. The column note has no type,
// which list_columns answers as an empty string, and p is referenced without naming its columns.
constexpr const char* kOrderDdl =
    "CREATE TABLE \"order\"(id INTEGER PRIMARY KEY, pa INT NOT NULL, pb TEXT DEFAULT 'x', note,\n"
    "  FOREIGN KEY (pa, pb) REFERENCES p ON DELETE CASCADE)";

// A file with a composite key referenced without parent columns, names that
// need quoting, a view, and a table that SQLite lists but cannot read (its
// module is not in this build: a file written by a program with an
// extension).
std::string fixture_script() {
    // The first piece is made a std::string because two plain literals and a pointer cannot be
    // joined with +. The order of the script matters at its end: sqlite_master accepts the INSERT
    // only once writable_schema is on. The row is written as plain data, so the missing module is
    // not noticed until something tries to use zz_gone.
    return std::string(
               "CREATE TABLE p(a INTEGER, b TEXT, PRIMARY KEY (a, b));\n"
               "INSERT INTO p VALUES (1, 'x'), (2, 'y');\n") +
           kOrderDdl +
           ";\n"
           "CREATE INDEX order_pa ON \"order\"(pa, pb);\n"
           "INSERT INTO \"order\" VALUES (1, 1, 'x', NULL), (2, 2, 'y', 'n'), (3, 1, 'x', NULL);\n"
           "CREATE TABLE \"we\"\"ird\"(k TEXT UNIQUE, ref INT REFERENCES \"order\"(id));\n"
           "CREATE TABLE Zeta(z);\n"
           "CREATE VIEW v AS SELECT 1;\n"
           "PRAGMA writable_schema = ON;\n"
           "INSERT INTO sqlite_master(type, name, tbl_name, rootpage, sql) VALUES ('table', "
           "'zz_gone', 'zz_gone', 0, 'CREATE VIRTUAL TABLE zz_gone USING tsq_no_such_module');\n";
}

// The expected answer of get_table_stats. Its database is "main" whatever name the caller asked
// for; one case asks with "other". The size of the whole file stands as the size of the table, in
// both dataBytes and totalBytes.
Json stats(const std::string& name, std::uint64_t rows, std::uint64_t file_bytes) {
    return Json{{"name", name},
                {"database", "main"},
                {"engine", "SQLite"},
                {"rows", rows},
                {"dataBytes", file_bytes},
                {"indexBytes", 0},
                {"totalBytes", file_bytes},
                {"collation", ""},
                {"comment", ""},
                {"autoIncrement", nullptr},
                {"createTime", nullptr},
                {"updateTime", nullptr}};
}

// One entry of the overview's "tables" list. It carries the same figures as stats() but no
// database and none of the three trailing null fields.
Json overview_line(const std::string& name, std::uint64_t rows, std::uint64_t file_bytes) {
    return Json{
        {"name", name},    {"engine", "SQLite"},       {"rows", rows},    {"dataBytes", file_bytes},
        {"indexBytes", 0}, {"totalBytes", file_bytes}, {"collation", ""}, {"comment", ""}};
}

// The database file and the home of the process lie in separate temporary folders, both new for
// each test, so neither saved connections nor table data carry over.
class SqliteSchema : public ::testing::Test {
protected:
    // The file is complete before a test starts the process, so the application only ever opens a
    // finished database.
    void SetUp() override {
        path_ = dir_ / "shop.db";
        sqlite_test::make_database(path_, fixture_script());
    }

    // Saves and opens the file as connection "shop".
    void open(InvokeProcess& app) {
        // For SQLite the host field carries the path of the file. The port, user, password and
        // database have no use here and are given as 0, empty or null.
        test_support::save_connection(app, Json{{"id", "shop"},
                                                {"name", "shop"},
                                                {"host", path_},
                                                {"port", 0},
                                                {"user", ""},
                                                {"password", ""},
                                                {"database", nullptr},
                                                {"db_type", "sqlite"}});
        ASSERT_EQ(app.call("connect_db", {{"connectionId", "shop"}}).dump(), R"({"ok":null})");
    }

    TempDir dir_;
    TempDir home_;
    std::string path_;
};

TEST_F(SqliteSchema, EveryCommandAnswersTheFilesSchema) {
    InvokeProcess app(home_env(home_));
    open(app);
    // Every table reports the whole file, which nothing writes meanwhile.
    const std::uint64_t file = std::filesystem::file_size(path_);
    // The foreign key was declared without a name, so the expected one is made of the table and a
    // number. Its parent columns a and b are written nowhere in the declaration; they come from
    // the primary key of p.
    const Json on_delete_cascade = {{"name", "fk_order_0"},     {"columns", {"pa", "pb"}},
                                    {"referenced_table", "p"},  {"referenced_columns", {"a", "b"}},
                                    {"on_update", "NO ACTION"}, {"on_delete", "CASCADE"}};
    // The index of we"ird is the one SQLite makes by itself for the UNIQUE on k. In the overview
    // the rows add up to 3 + 2 + 0 + 0 = 5, and tableCount is 4 although list_tables gives five
    // names, since zz_gone is left out. The database name "tienda" is echoed as asked, unlike in
    // the table figures.
    const std::vector<Case> cases = {
        // Letter case ignored in the order; the view is not a table.
        {"list_tables", db_args("shop", "anything"),
         ok({"order", "p", "we\"ird", "Zeta", "zz_gone"})},
        {"list_columns", table_args("shop", "main", "order"),
         ok({column("id", "INTEGER", true, "PRI", nullptr), column("pa", "INT", false, "", nullptr),
             column("pb", "TEXT", true, "", "'x'"), column("note", "", true, "", nullptr)})},
        {"list_indexes", table_args("shop", "main", "we\"ird"),
         ok({{{"name", "sqlite_autoindex_we\"ird_1"},
              {"index_type", "BTREE"},
              {"unique", true},
              {"columns", {"k"}},
              {"comment", ""},
              {"sub_parts", {nullptr}},
              {"descending", {false}},
              {"visible", true},
              {"declared_type", ""},
              {"declared_options", ""}}})},
        // A key declared without parent columns refers to the parent's key.
        {"list_foreign_keys", table_args("shop", "main", "order"), ok({on_delete_cascade})},
        {"get_table_ddl", table_args("shop", "main", "order"), ok(kOrderDdl)},
        {"get_table_options", table_args("shop", "main", "order"),
         ok({{"engine", "SQLite"},
             {"collation", ""},
             {"charset", ""},
             {"comment", ""},
             {"auto_increment", nullptr},
             {"row_format", ""},
             {"create_options", ""}})},
        {"get_table_stats", table_args("shop", "other", "order"), ok(stats("order", 3, file))},
        // The table SQLite cannot read is neither shown nor counted; the
        // file's size counts once.
        {"get_database_overview", db_args("shop", "tienda"),
         ok({{"database", "tienda"},
             {"charset", ""},
             {"collation", ""},
             {"sizeBytes", file},
             {"dataBytes", file},
             {"indexBytes", 0},
             {"tableCount", 4},
             {"totalRowsApprox", 5},
             {"tables",
              {overview_line("order", 3, file), overview_line("p", 2, file),
               overview_line("we\"ird", 0, file), overview_line("Zeta", 0, file)}}})},
    };
    schema_test::expect_answers(app, cases);
}

TEST_F(SqliteSchema, MissingTablesViewsAndIdsThatAreNotOpen) {
    InvokeProcess app(home_env(home_));
    open(app);
    // The DDL is found by exact name, so "ORDER" does not reach the table order, although SQLite
    // itself ignores letter case in names. The figures have to read the table, so their errors are
    // SQLite's own: one for a table that is not there, another for one whose module is missing.
    const std::vector<Case> cases = {
        {"list_columns", table_args("shop", "main", "nope"), ok(Json::array())},
        {"list_indexes", table_args("shop", "main", "nope"), ok(Json::array())},
        {"list_foreign_keys", table_args("shop", "main", "nope"), ok(Json::array())},
        {"get_table_ddl", table_args("shop", "main", "nope"),
         err("DDL no disponible para la tabla")},
        {"get_table_ddl", table_args("shop", "main", "v"), err("DDL no disponible para la tabla")},
        {"get_table_ddl", table_args("shop", "main", "ORDER"),
         err("DDL no disponible para la tabla")},
        {"get_table_stats", table_args("shop", "main", "nope"), err("no such table: nope")},
        {"get_table_stats", table_args("shop", "main", "zz_gone"),
         err("no such module: tsq_no_such_module")},
    };
    schema_test::expect_answers(app, cases);
    // This id was never saved or opened. The database and table names used by these cases match
    // nothing in the file, which does not matter because the lookup of the id fails first.
    schema_test::expect_answers(app, schema_test::not_open_cases("not-open"));
    ASSERT_EQ(app.call("disconnect_db", {{"connectionId", "shop"}}).dump(), R"({"ok":null})");
    // After the disconnect the record of "shop" is still saved, yet the answers are those of an
    // unknown id: a saved record alone serves none of these commands.
    schema_test::expect_answers(app, schema_test::not_open_cases("shop"));
}

// A file whose names are not all UTF-8 (written by another program, or in
// another encoding): every table and column is listed, a bad sequence shown
// as U+FFFD; a shown name that reaches no table says why, and one that
// really holds U+FFFD works.
TEST(SqliteNames, NamesThatAreNotUtf8HideNothing) {
    // This test builds its own folders and does not use SqliteSchema, whose SetUp would create a
    // shop.db that is not wanted here.
    TempDir dir;
    TempDir home;
    const std::string path = dir / "legacy.db";
    // The byte F1 opens a four-byte sequence in UTF-8, so followed by a letter or a quote it is
    // invalid. EF BF BD is the valid encoding of U+FFFD, so the second table really bears that
    // character. A hex escape takes in all hex digits that follow it: the o after \xF1 ends it,
    // but a letter from a to f would become part of it.
    sqlite_test::make_database(path,
                               "CREATE TABLE \"a\xF1o\"(id INTEGER PRIMARY KEY, \"c\xF1\" TEXT);\n"
                               "INSERT INTO \"a\xF1o\" VALUES (1, 'x'), (2, 'y');\n"
                               "CREATE TABLE \"b\xEF\xBF\xBD\"(z);\n"
                               "INSERT INTO \"b\xEF\xBF\xBD\" VALUES (1);\n"
                               "CREATE TABLE ok(x, \"n\xF1\" INT REFERENCES \"a\xF1o\");\n"
                               "CREATE INDEX \"i\xF1\" ON ok(\"n\xF1\");\n");
    InvokeProcess app(home_env(home));
    test_support::save_connection(app, Json{{"id", "legacy"},
                                            {"name", "legacy"},
                                            {"host", path},
                                            {"port", 0},
                                            {"user", ""},
                                            {"password", ""},
                                            {"database", nullptr},
                                            {"db_type", "sqlite"}});
    ASSERT_EQ(app.call("connect_db", {{"connectionId", "legacy"}}).dump(), R"({"ok":null})");
    const std::uint64_t file = std::filesystem::file_size(path);
    // The single bad byte becomes one U+FFFD, three bytes in UTF-8. No table is stored under this
    // name, so sending it back cannot reach the one it was shown for.
    const std::string shown = "a\xEF\xBF\xBDo";
    const Json unusable =
        err("El nombre «" + shown + "» no es UTF-8 válido; no se puede usar desde aquí.");
    // The overview does count the two rows of the table that cannot be asked for by name, giving 2
    // + 1 + 0 = 3 in total. The foreign key of ok names no parent column, so the expected "id" has
    // to be looked up in that same table.
    const std::vector<Case> cases = {
        {"list_tables", db_args("legacy", "main"), ok({shown, "b\xEF\xBF\xBD", "ok"})},
        {"list_columns", table_args("legacy", "main", "ok"),
         ok({column("x", "", true, "", nullptr),
             column("n\xEF\xBF\xBD", "INT", true, "", nullptr)})},
        {"list_columns", table_args("legacy", "main", "b\xEF\xBF\xBD"),
         ok({column("z", "", true, "", nullptr)})},
        {"list_indexes", table_args("legacy", "main", "ok"),
         ok({{{"name", "i\xEF\xBF\xBD"},
              {"index_type", "BTREE"},
              {"unique", false},
              {"columns", {"n\xEF\xBF\xBD"}},
              {"comment", ""},
              {"sub_parts", {nullptr}},
              {"descending", {false}},
              {"visible", true},
              {"declared_type", ""},
              {"declared_options", ""}}})},
        // The parent's key is found under its stored name.
        {"list_foreign_keys", table_args("legacy", "main", "ok"),
         ok({{{"name", "fk_ok_0"},
              {"columns", {"n\xEF\xBF\xBD"}},
              {"referenced_table", shown},
              {"referenced_columns", {"id"}},
              {"on_update", "NO ACTION"},
              {"on_delete", "NO ACTION"}}})},
        {"list_columns", table_args("legacy", "main", shown), unusable},
        {"list_indexes", table_args("legacy", "main", shown), unusable},
        {"list_foreign_keys", table_args("legacy", "main", shown), unusable},
        {"get_table_ddl", table_args("legacy", "main", shown), unusable},
        {"get_table_stats", table_args("legacy", "main", shown), unusable},
        {"get_table_stats", table_args("legacy", "main", "b\xEF\xBF\xBD"),
         ok(stats("b\xEF\xBF\xBD", 1, file))},
        // Figures of every table, read by the names as stored.
        {"get_database_overview", db_args("legacy", "main"),
         ok({{"database", "main"},
             {"charset", ""},
             {"collation", ""},
             {"sizeBytes", file},
             {"dataBytes", file},
             {"indexBytes", 0},
             {"tableCount", 3},
             {"totalRowsApprox", 3},
             {"tables",
              {overview_line(shown, 2, file), overview_line("b\xEF\xBF\xBD", 1, file),
               overview_line("ok", 0, file)}}})},
    };
    schema_test::expect_answers(app, cases);
}

}  // namespace
