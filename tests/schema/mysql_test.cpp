// The schema commands on the MariaDB test server through tessarond-invoke,
// on names that need every kind of quoting.
#include <gtest/gtest.h>

#include <string>

#include "mysql_driver/mysql_test_server.h"
#include "schema/schema_cases.h"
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

// The text that SHOW CREATE TABLE must answer for `order`, compared whole, so a space or a line
// break counts. The fixture makes the table with its engine, character set and collation spelled
// out, which keeps those words here independent of the server's defaults. AUTO_INCREMENT=3 comes
// from the two rows inserted there, with ids 1 and 2; another row in the fixture changes this
// number and the ones expected from the options and the stats.
constexpr const char* kOrderDdl =
    "CREATE TABLE `order` (\n"
    "  `id` int(11) NOT NULL AUTO_INCREMENT,\n"
    "  `code` varchar(10) NOT NULL DEFAULT 'x',\n"
    "  `note` text DEFAULT NULL COMMENT 'nota',\n"
    "  PRIMARY KEY (`id`)\n"
    ") ENGINE=InnoDB AUTO_INCREMENT=3 DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci "
    "COMMENT='pedidos'";

// Table names with a double quote, a backtick, a single quote and a
// backslash; indexes whose byte order differs from their letter order; a
// two-column foreign key; a view.
const char* const kFixture[] = {
    "CREATE TABLE `order` (id INT NOT NULL AUTO_INCREMENT, code VARCHAR(10) NOT NULL DEFAULT "
    "'x', note TEXT NULL COMMENT 'nota', PRIMARY KEY (id)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
    "COLLATE=utf8mb4_general_ci COMMENT='pedidos'",
    "INSERT INTO `order` (code, note) VALUES ('a', NULL), ('b', 'n')",
    "CREATE TABLE `we\"ird` (a INT NOT NULL, b INT NOT NULL, c INT, d INT, PRIMARY KEY (a, b), "
    "KEY Zeta (c), KEY a_idx (d), KEY alpha (c, d) COMMENT 'dos columnas') ENGINE=InnoDB",
    "CREATE TABLE `we``ird` (x INT) ENGINE=InnoDB DEFAULT CHARSET=binary",
    "CREATE TABLE `o'b\\x` (pa INT, pb INT, o INT, CONSTRAINT fk_two FOREIGN KEY (pa, pb) "
    "REFERENCES `we\"ird` (a, b) ON DELETE CASCADE, CONSTRAINT Alpha_fk FOREIGN KEY (o) "
    "REFERENCES `order` (id)) ENGINE=InnoDB",
    "CREATE VIEW v AS SELECT id FROM `order`",
    // Row estimates of the tiny tables become exact.
    "ANALYZE TABLE `order`, `we\"ird`, `we``ird`, `o'b\\x`",
};

// Runs `statements` in `database`, each to its end.
template <std::size_t N>
void run_in(const std::string& database, const char* const (&statements)[N]) {
    // The ASSERT macros return from the function they stand in, so this helper has to be void, and
    // a failure here ends the helper and not the test that called it. The test then goes on to its
    // own checks, and the statement printed here is the first failure to read.
    auto target = mysql_test::target(database);
    ASSERT_TRUE(target);
    auto connection = mysql_driver::mysql_connect(*target);
    ASSERT_TRUE(connection) << connection.error().message();
    for (const char* statement : statements) {
        auto ran = mysql_driver::mysql_exec(*connection, statement);
        ASSERT_TRUE(ran) << statement << ": " << ran.error().message();
        // A statement such as ANALYZE TABLE answers rows that nobody here wants. They must be read
        // off the connection before it can take the next statement, and an error that arrives only
        // with the results is caught by the second check.
        ran = mysql_driver::mysql_drain_results(*connection);
        ASSERT_TRUE(ran) << statement << ": " << ran.error().message();
    }
}

// Creates the fixture's tables in `database`.
void make_fixture(const std::string& database) { run_in(database, kFixture); }

// A MySQL string literal of the test's own statements.
std::string literal(const std::string& text) {
    // Quote and backslash both get a backslash before them, so o'b\x becomes 'o\'b\\x'. This holds
    // while the server reads backslashes as escapes, that is, without the NO_BACKSLASH_ESCAPES
    // mode. The names of the scratch databases hold both characters, so the catalogue queries of
    // these tests depend on it.
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

// Between backticks only the backtick itself is special and is doubled: a`b becomes `a``b`. A
// backslash is an ordinary character there and stays single, which is why literal() cannot serve
// for names.
std::string backticked(const std::string& name) {
    std::string out = "`";
    for (char c : name) {
        if (c == '`') out.push_back('`');
        out.push_back(c);
    }
    return out + "`";
}

// An index as list_indexes answers it; its parts whole and ascending,
// visible, and naming no method and no other option, unless given.
Json index(const std::string& name, bool unique, const Json& columns, const std::string& comment,
           Json sub_parts = nullptr, Json descending = nullptr, bool visible = true,
           const std::string& type = "BTREE", const std::string& declared = "",
           const std::string& options = "") {
    // Null stands for "not given" and is replaced by one entry per column, as the answer carries
    // both arrays at the length of the columns: for {"c", "d"} they become [null, null] and
    // [false, false]. A caller that gives its own array must therefore give an entry for each
    // part, as in {10, nullptr} for two columns.
    if (sub_parts.is_null()) sub_parts = Json(std::vector<Json>(columns.size(), nullptr));
    if (descending.is_null()) descending = Json(std::vector<bool>(columns.size(), false));
    // The type the catalogue reports and the method the definition names are separate fields and
    // may differ: an InnoDB key written USING HASH has index_type BTREE and declared_type HASH.
    return Json{{"name", name},
                {"index_type", type},
                {"unique", unique},
                {"columns", columns},
                {"comment", comment},
                {"sub_parts", sub_parts},
                {"descending", descending},
                {"visible", visible},
                {"declared_type", declared},
                {"declared_options", options}};
}

// The value of auto_increment is Json so that a table without a counter can pass null. The
// create_options are fixed as empty, so a table made with an option that the server lists there
// needs another parameter.
Json options(const std::string& engine, const std::string& collation, const std::string& charset,
             const std::string& comment, const Json& auto_increment,
             const std::string& row_format) {
    return Json{
        {"engine", engine},    {"collation", collation},           {"charset", charset},
        {"comment", comment},  {"auto_increment", auto_increment}, {"row_format", row_format},
        {"create_options", ""}};
}

// The total is derived and not passed, so an expected line cannot contradict itself: 16384 of data
// and 32768 of indexes give 49152. The engine is fixed, as the fixture's base tables are all
// InnoDB.
Json line(const std::string& name, std::uint64_t rows, std::uint64_t data, std::uint64_t index,
          const std::string& collation, const std::string& comment) {
    return Json{{"name", name},           {"engine", "InnoDB"},  {"rows", rows},
                {"dataBytes", data},      {"indexBytes", index}, {"totalBytes", data + index},
                {"collation", collation}, {"comment", comment}};
}

// Shared by a database that does not exist and one that exists without tables. Both answer zeros
// and an empty array, not null, and differ only in name, character set and collation.
Json no_tables(const std::string& database, const std::string& charset,
               const std::string& collation) {
    return Json{{"database", database}, {"charset", charset},   {"collation", collation},
                {"sizeBytes", 0},       {"dataBytes", 0},       {"indexBytes", 0},
                {"tableCount", 0},      {"totalRowsApprox", 0}, {"tables", Json::array()}};
}

// Googletest builds a new object of this class for each test, so each has its own home directory
// and saves "maria" afresh. The tests keep their process in a local variable, which is destroyed
// before these members, so the directory outlasts the process that uses it.
class MysqlSchema : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test's body from running, so the bodies can count on a
    // filled server_. An absent server is reported as a failure and not as a skipped test.
    void SetUp() override {
        server_ = mysql_test::server();
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
    }

    // Saves and opens the test server as connection "maria", without a
    // default database.
    void open(InvokeProcess& app) {
        // The connection has to be saved before connect_db can find it by its id, and the cases
        // name the same "maria" in their arguments. As the saved entry has no database, a command
        // gets the right answer only through the database given in its own arguments.
        test_support::save_connection(app, Json{{"id", "maria"},
                                                {"name", "maria"},
                                                {"host", server_.host},
                                                {"port", server_.port},
                                                {"user", server_.user},
                                                {"password", server_.password},
                                                {"database", nullptr},
                                                {"db_type", "mysql"}});
        ASSERT_EQ(app.call("connect_db", {{"connectionId", "maria"}}).dump(), R"({"ok":null})");
    }

    // A time column of a table as the server writes it, or null.
    Json time_of(const std::string& database, const std::string& table, const char* column) {
        // The column goes into the statement as it is, so it must be a plain column name from the
        // test's code; database and table may hold quotes and go through literal().
        auto values = mysql_test::first_column(
            std::string("SELECT ") + column +
            " FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + literal(database) +
            " AND TABLE_NAME = " + literal(table));
        // Both no row and an SQL NULL give null. The NULL case matters for UPDATE_TIME, which
        // InnoDB may leave unset, so the expected answer follows whatever the server holds at that
        // moment.
        if (values.size() != 1 || !values[0]) return nullptr;
        return *values[0];
    }

    mysql_test::ServerSettings server_;
    TempDir home_;
};

TEST_F(MysqlSchema, EveryCommandAnswersTheServersSchema) {
    // The name holds a backtick, a single quote and, after C++ escaping, one backslash, so a
    // command that quotes it wrongly as a name or as a text fails. It is declared before the
    // process, so the process is gone before the database object is destroyed.
    mysql_test::ScratchDatabase db("tsq_schema`d'b\\all");
    make_fixture(db.name());
    const std::string& d = db.name();
    InvokeProcess app(home_env(home_));
    open(app);

    const Json utf8 = "utf8mb4";
    const Json general = "utf8mb4_general_ci";
    // Names come in byte order: Zeta before a_idx because capitals sort first, a_idx before alpha
    // because "_" is below "l". The overview's sums follow from its lines: four tables of 16384
    // make 65536 of data, 32768 for the two foreign keys' indexes of o'b\x and 49152 for the three
    // secondary indexes of we"ird make 81920, and together 147456. The view is in list_tables but
    // not in these counts. The times are read while this list is built, after the fixture's last
    // write.
    const std::vector<Case> cases = {
        // Views are tables here too.
        {"list_tables", db_args("maria", d), ok({"o'b\\x", "order", "v", "we\"ird", "we`ird"})},
        {"list_columns", table_args("maria", d, "order"),
         ok({column("id", "int(11)", false, "PRI", nullptr, "auto_increment", "", nullptr, nullptr),
             column("code", "varchar(10)", false, "", "'x'", "", "", utf8, general),
             column("note", "text", true, "", "NULL", "", "nota", utf8, general)})},
        {"list_indexes", table_args("maria", d, "we\"ird"),
         ok({index("PRIMARY", true, {"a", "b"}, ""), index("Zeta", false, {"c"}, ""),
             index("a_idx", false, {"d"}, ""), index("alpha", false, {"c", "d"}, "dos columnas")})},
        {"list_foreign_keys", table_args("maria", d, "o'b\\x"),
         ok({{{"name", "Alpha_fk"},
              {"columns", {"o"}},
              {"referenced_table", "order"},
              {"referenced_columns", {"id"}},
              {"on_update", "RESTRICT"},
              {"on_delete", "RESTRICT"}},
             {{"name", "fk_two"},
              {"columns", {"pa", "pb"}},
              {"referenced_table", "we\"ird"},
              {"referenced_columns", {"a", "b"}},
              {"on_update", "RESTRICT"},
              {"on_delete", "CASCADE"}}})},
        {"get_table_ddl", table_args("maria", d, "order"), ok(kOrderDdl)},
        {"get_table_options", table_args("maria", d, "order"),
         ok(options("InnoDB", "utf8mb4_general_ci", "utf8mb4", "pedidos", 3, "Dynamic"))},
        {"get_table_stats", table_args("maria", d, "order"),
         ok({{"name", "order"},
             {"database", d},
             {"engine", "InnoDB"},
             {"rows", 2},
             {"dataBytes", 16384},
             {"indexBytes", 0},
             {"totalBytes", 16384},
             {"collation", "utf8mb4_general_ci"},
             {"comment", "pedidos"},
             {"autoIncrement", 3},
             {"createTime", time_of(d, "order", "CREATE_TIME")},
             {"updateTime", time_of(d, "order", "UPDATE_TIME")}})},
        // Base tables only, by name.
        {"get_database_overview", db_args("maria", d),
         ok({{"database", d},
             {"charset", "utf8mb4"},
             {"collation", "utf8mb4_general_ci"},
             {"sizeBytes", 147456},
             {"dataBytes", 65536},
             {"indexBytes", 81920},
             {"tableCount", 4},
             {"totalRowsApprox", 2},
             {"tables",
              {line("o'b\\x", 0, 16384, 32768, "utf8mb4_general_ci", ""),
               line("order", 2, 16384, 0, "utf8mb4_general_ci", "pedidos"),
               line("we\"ird", 0, 16384, 49152, "utf8mb4_general_ci", ""),
               line("we`ird", 0, 16384, 0, "binary", "")}}})},
    };
    schema_test::expect_answers(app, cases);
}

// What rewriting a column or an index must keep: a binary column's default
// as the bytes it holds (information_schema gives it converted to text, an
// FF byte as '?'), an expression default as it is written; each index
// part's prefix and order, and whether the optimizer may use the index.
TEST_F(MysqlSchema, BinaryDefaultsAndIndexPartsAsStored) {
    mysql_test::ScratchDatabase db("tsq_schema_shapes");
    // The prefixes differ on purpose: kp mixes a part cut at 10 characters with a whole one, while
    // kt must have a prefix because c is TEXT. The comment of ki holds a real line break, as C++
    // turns the \n into one before the server sees it.
    const char* const statements[] = {
        "CREATE TABLE s (a INT, b INT, c TEXT, d VARCHAR(50), e INT, "
        "vbf VARBINARY(4) DEFAULT x'ff41', bn BINARY(4) DEFAULT 'ab', "
        "vz VARBINARY(4) DEFAULT x'ff00', ve VARBINARY(4) DEFAULT '', "
        "vq VARBINARY(8) DEFAULT 'a''\\\\b', vn VARBINARY(4) DEFAULT NULL, vnone VARBINARY(4) NOT "
        "NULL, bl BLOB DEFAULT x'00ff', vx VARBINARY(10) DEFAULT (concat('a', 'b')), "
        "t VARCHAR(5) DEFAULT 'x', KEY kd (a DESC, b), KEY kp (d(10), a), KEY kt (c(20)), "
        "KEY ki (e) COMMENT 'l1\nl2' IGNORED, FULLTEXT KEY ft (d))",
        // A row whose values are not the defaults: DEFAULT() reads none of them.
        "INSERT INTO s (a, vbf, bn, vnone) VALUES (1, x'01', x'02', x'03')",
    };
    run_in(db.name(), statements);
    InvokeProcess app(home_env(home_));
    open(app);

    Json columns = app.call("list_columns", table_args("maria", db.name(), "s"));
    // Without this check an error answer would give an empty loop below, and the comparison would
    // show only missing defaults and not the server's message.
    ASSERT_TRUE(columns.contains("ok")) << columns.dump();
    // Gathered by column name, so that only the defaults are compared here, and neither the order
    // nor the other fields of the columns.
    Json defaults = Json::object();
    for (const Json& c : columns["ok"]) defaults[c["name"].get<std::string>()] = c["default_val"];
    // The text "NULL" is a default of NULL, while a JSON null, as for vnone, means that the column
    // has no default at all. BINARY(4) pads 'ab' with zero bytes to 61620000; VARBINARY does not
    // pad. In vq the two levels of escaping leave the four bytes a, quote, backslash, b: 61275C62.
    // The BLOB's X'00ff' keeps the server's own spelling, unlike the upper-case digits of the
    // others.
    const Json expected = Json::parse(R"j({
        "a": "NULL", "b": "NULL", "c": "NULL", "d": "NULL", "e": "NULL",
        "vbf": "x'FF41'", "bn": "x'61620000'", "vz": "x'FF00'", "ve": "x''",
        "vq": "x'61275C62'", "vn": "NULL", "vnone": null, "bl": "X'00ff'",
        "vx": "concat('a','b')", "t": "'x'"
})j");
    EXPECT_EQ(defaults, expected);

    // The order is by name and not by declaration, so ft comes first although it was written last.
    // IGNORED on ki turns into visible false, and DESC on the first part of kd gives {true,
    // false}.
    const std::vector<Case> cases = {
        {"list_indexes", table_args("maria", db.name(), "s"),
         ok({index("ft", false, {"d"}, "", nullptr, nullptr, true, "FULLTEXT"),
             index("kd", false, {"a", "b"}, "", nullptr, {true, false}),
             index("ki", false, {"e"}, "l1\nl2", nullptr, nullptr, false),
             index("kp", false, {"d", "a"}, "", {10, nullptr}),
             index("kt", false, {"c"}, "", {20})})},
    };
    schema_test::expect_answers(app, cases);
}

// A text default holding a character of four bytes, which the catalogue
// writes as '?', answered as the default holds it; a '?' the default really
// holds, quotes, backslashes and a latin1 column beside it as written; a
// comment as the server keeps it, which is with the '?'.
TEST_F(MysqlSchema, TextDefaultsAsTheyAreHeld) {
    mysql_test::ScratchDatabase db("tsq_schema_text_defaults");
    // A \x escape in C++ takes in every hex digit that follows it, so the character after these
    // bytes must not be one: the "o" after \xB1 and the "?" after \x80 end the escape, while an
    // "a" there would change the byte.
    const char* const statements[] = {
        "CREATE TABLE d (u VARCHAR(20) CHARACTER SET utf8mb4 DEFAULT '\xF0\x9F\x98\x80' "
        "COMMENT 'nota \xF0\x9F\x98\x80', q VARCHAR(20) DEFAULT 'a?b', "
        "w VARCHAR(30) CHARACTER SET utf8mb4 DEFAULT 'it''s \\\\ \xF0\x9F\x98\x80?', "
        "l VARCHAR(10) CHARACTER SET latin1 DEFAULT 'a\xC3\xB1o?', "
        "e ENUM('?', '\xF0\x9F\x98\x80') DEFAULT '\xF0\x9F\x98\x80', "
        "x VARCHAR(10) DEFAULT (concat('?', 'a')))",
        "INSERT INTO d (u) VALUES ('fila')",
    };
    run_in(db.name(), statements);
    InvokeProcess app(home_env(home_));
    open(app);

    Json columns = app.call("list_columns", table_args("maria", db.name(), "d"));
    ASSERT_TRUE(columns.contains("ok")) << columns.dump();
    Json defaults = Json::object();
    Json comments = Json::object();
    for (const Json& c : columns["ok"]) {
        defaults[c["name"].get<std::string>()] = c["default_val"];
        comments[c["name"].get<std::string>()] = c["comment"];
    }
    // The answers are SQL literals, not bare values: w holds one quote and one backslash, and both
    // are doubled in its text. Its last "?" is a real one and must survive beside the restored
    // character. The default of x is an expression, so it comes without quotes around it and with
    // the server's spacing, which drops the blank after the comma.
    const Json expected = {{"u", "'\xF0\x9F\x98\x80'"},
                           {"q", "'a?b'"},
                           {"w", "'it''s \\\\ \xF0\x9F\x98\x80?'"},
                           {"l", "'a\xC3\xB1o?'"},
                           {"e", "'\xF0\x9F\x98\x80'"},
                           {"x", "concat('?','a')"}};
    EXPECT_EQ(defaults, expected);
    EXPECT_EQ(comments["u"], "nota ?");
}

// The method that the definition names, which the catalogue does not tell
// (it says BTREE for InnoDB's HASH), read from SHOW CREATE TABLE under
// names and comments that hold the words, quotes and parentheses of its
// syntax.
TEST_F(MysqlSchema, EachIndexKeepsTheMethodItsDefinitionNames) {
    mysql_test::ScratchDatabase db("tsq_schema_using");
    const char* const statements[] = {
        "CREATE TABLE `mem (USING HASH)` (id INT NOT NULL, a INT, b INT, PRIMARY KEY (id) USING "
        "BTREE COMMENT 'clave', KEY k_bt (a) USING BTREE COMMENT 'USING HASH (', KEY k_h (b)) "
        "ENGINE=MEMORY",
        "CREATE TABLE inno (id INT NOT NULL, a INT, b INT, g POINT NOT NULL, t TEXT, "
        "PRIMARY KEY (id) USING HASH, KEY `k``b, (t)` (a) USING BTREE, KEY k_h (b) USING HASH "
        "COMMENT 'it''s USING BTREE', KEY k_none (a, b), SPATIAL KEY sp_g (g), UNIQUE KEY u (t) "
        "USING HASH) ENGINE=InnoDB",
    };
    run_in(db.name(), statements);
    InvokeProcess app(home_env(home_));
    open(app);
    // The two fields are checked in each combination: k_h in MEMORY is HASH with nothing declared,
    // PRIMARY in InnoDB is BTREE but declared HASH, and u is HASH in both. In byte order k_none
    // comes before k`b, (t), as "_" is just below the backtick. The 32 of sp_g is the prefix the
    // server itself reports for a spatial part; the statement gives none.
    const std::vector<Case> cases = {
        {"list_indexes", table_args("maria", db.name(), "mem (USING HASH)"),
         ok({index("PRIMARY", true, {"id"}, "clave", nullptr, nullptr, true, "BTREE", "BTREE"),
             index("k_bt", false, {"a"}, "USING HASH (", nullptr, nullptr, true, "BTREE", "BTREE"),
             // MEMORY's own default: nothing to name.
             index("k_h", false, {"b"}, "", nullptr, {false}, true, "HASH")})},
        {"list_indexes", table_args("maria", db.name(), "inno"),
         ok({index("PRIMARY", true, {"id"}, "", nullptr, nullptr, true, "BTREE", "HASH"),
             index("k_h", false, {"b"}, "it's USING BTREE", nullptr, nullptr, true, "BTREE",
                   "HASH"),
             index("k_none", false, {"a", "b"}, ""),
             index("k`b, (t)", false, {"a"}, "", nullptr, nullptr, true, "BTREE", "BTREE"),
             index("sp_g", false, {"g"}, "", {32}, nullptr, true, "SPATIAL"),
             index("u", true, {"t"}, "", nullptr, nullptr, true, "HASH", "HASH")})},
    };
    schema_test::expect_answers(app, cases);
}

// The foreign keys of one table as the catalogue's unfiltered join answers
// them (every constraint of the server read, the key-column side filtered),
// grouped by constraint in row order: the answer list_foreign_keys must keep.
Json foreign_keys_by_full_join(const std::string& database, const std::string& table) {
    auto connection = mysql_driver::mysql_connect(*mysql_test::target());
    // This function returns a value, so ASSERT cannot be used; EXPECT records the failure and the
    // line after it leaves with null. A null never equals a list of keys, so the caller's
    // comparison fails too.
    EXPECT_TRUE(connection) << connection.error().message();
    if (!connection) return nullptr;
    // KEY_COLUMN_USAGE also lists primary and unique keys; the test on REFERENCED_TABLE_NAME
    // leaves them out. The order by constraint and then by position is what the grouping below
    // relies on. Joining by name alone would mix the rules of databases that use the same
    // constraint name, so the schema is part of the condition.
    auto rows = mysql_driver::mysql_query_rows(
        *connection,
        "SELECT k.CONSTRAINT_NAME, k.COLUMN_NAME, k.REFERENCED_TABLE_NAME, "
        "k.REFERENCED_COLUMN_NAME, r.UPDATE_RULE, r.DELETE_RULE FROM "
        "information_schema.KEY_COLUMN_USAGE k JOIN information_schema.REFERENTIAL_CONSTRAINTS r "
        "ON k.CONSTRAINT_SCHEMA = r.CONSTRAINT_SCHEMA AND k.CONSTRAINT_NAME = r.CONSTRAINT_NAME "
        "WHERE k.TABLE_SCHEMA = " +
            literal(database) + " AND k.TABLE_NAME = " + literal(table) +
            " AND k.REFERENCED_TABLE_NAME IS NOT NULL ORDER BY k.CONSTRAINT_NAME, "
            "k.ORDINAL_POSITION");
    EXPECT_TRUE(rows) << rows.error().message();
    if (!rows) return nullptr;
    Json keys = Json::array();
    for (const auto& row : *rows) {
        auto text = [&](std::size_t i) {
            return mysql_driver::mysql_row_opt_string(row, i).value_or("");
        };
        // A new key starts when the name differs from that of the last one, so the rows of a
        // constraint must be adjacent. The rows (fk, q, id), (fk, p, k2), (fk_b, p, id) give fk
        // with [q, p] to [id, k2], then fk_b with [p] to [id]. The test for empty comes first
        // because back() needs an element.
        if (keys.empty() || keys.back()["name"] != text(0))
            keys.push_back({{"name", text(0)},
                            {"columns", Json::array()},
                            {"referenced_table", text(2)},
                            {"referenced_columns", Json::array()},
                            {"on_update", text(4)},
                            {"on_delete", text(5)}});
        keys.back()["columns"].push_back(text(1));
        keys.back()["referenced_columns"].push_back(text(3));
    }
    return keys;
}

// Several databases with the same table and constraint names, keys that
// differ in columns and rules, and a key that points into another database:
// each table answers its own keys, as the unfiltered join does.
TEST_F(MysqlSchema, ForeignKeysOfOneTableAmongManyDatabases) {
    // The first name is also written out in the statements for c, so both must change together.
    // Locals are destroyed in reverse order, so c, whose key points into a, goes before a.
    mysql_test::ScratchDatabase a("tsq_fk_many_a");
    mysql_test::ScratchDatabase b("tsq_fk_many_b'\\");
    mysql_test::ScratchDatabase c("tsq_fk_many_c");
    // The unique key over (id, k2) is there for the two-column key in b: InnoDB wants an index on
    // the referenced columns in that order.
    const char* const parents[] = {
        "CREATE TABLE parent (id INT PRIMARY KEY, k2 INT, UNIQUE KEY (id, k2)) ENGINE=InnoDB",
    };
    run_in(a.name(), parents);
    run_in(b.name(), parents);
    run_in(c.name(), parents);
    const char* const in_a[] = {
        "CREATE TABLE child (p INT, q INT, CONSTRAINT fk FOREIGN KEY (p) REFERENCES parent (id) "
        "ON DELETE CASCADE) ENGINE=InnoDB",
        "CREATE TABLE other (p INT, CONSTRAINT fk_other FOREIGN KEY (p) REFERENCES parent (id)) "
        "ENGINE=InnoDB",
    };
    // The key's columns are (q, p), against both the alphabet and the order in the table, so an
    // answer sorted by anything but the position in the key shows up. The name fk exists in all
    // three databases with other columns or rules, so a lookup that forgets the database would mix
    // them.
    const char* const in_b[] = {
        "CREATE TABLE child (p INT, q INT, CONSTRAINT fk FOREIGN KEY (q, p) REFERENCES parent "
        "(id, k2) ON UPDATE SET NULL, CONSTRAINT fk_b FOREIGN KEY (p) REFERENCES parent (id)) "
        "ENGINE=InnoDB",
    };
    const char* const in_c[] = {
        "CREATE TABLE child (p INT, CONSTRAINT fk FOREIGN KEY (p) REFERENCES tsq_fk_many_a.parent "
        "(id) ON DELETE SET NULL) ENGINE=InnoDB",
        "CREATE TABLE other (p INT) ENGINE=InnoDB",
    };
    run_in(a.name(), in_a);
    run_in(b.name(), in_b);
    run_in(c.name(), in_c);
    InvokeProcess app(home_env(home_));
    open(app);

    // The parents and c's other have no foreign keys, so they check that an empty list is answered
    // even though tables of the same name elsewhere are referenced or have keys.
    const std::pair<std::string, std::string> tables[] = {
        {a.name(), "child"},  {a.name(), "other"}, {a.name(), "parent"}, {b.name(), "child"},
        {b.name(), "parent"}, {c.name(), "child"}, {c.name(), "other"},
    };
    for (const auto& [database, table] : tables) {
        SCOPED_TRACE(database + "." + table);
        const Json expected = foreign_keys_by_full_join(database, table);
        EXPECT_EQ(app.call("list_foreign_keys", table_args("maria", database, table)).dump(),
                  Json({{"ok", expected}}).dump());
    }
    // The join itself read these keys, not nothing.
    EXPECT_EQ(foreign_keys_by_full_join(b.name(), "child").dump(),
              Json::parse(R"([{"name":"fk","columns":["q","p"],"referenced_table":"parent",)"
                          R"("referenced_columns":["id","k2"],"on_update":"SET NULL",)"
                          R"("on_delete":"RESTRICT"},{"name":"fk_b","columns":["p"],)"
                          R"("referenced_table":"parent","referenced_columns":["id"],)"
                          R"("on_update":"RESTRICT","on_delete":"RESTRICT"}])")
                  .dump());
}

TEST_F(MysqlSchema, ViewsMissingTablesAndDatabases) {
    mysql_test::ScratchDatabase db("tsq_schema`d'b\\edge");
    mysql_test::ScratchDatabase empty("tsq_schema_empty");
    make_fixture(db.name());
    // With latin1 the existing empty database answers something other than the utf8mb4 and
    // utf8mb4_unicode_ci given for a missing one, so the two cases cannot be mistaken for each
    // other. The collation expected below, latin1_swedish_ci, is the server's default for that
    // character set.
    mysql_test::admin("ALTER DATABASE tsq_schema_empty CHARACTER SET latin1");
    const std::string& d = db.name();
    InvokeProcess app(home_env(home_));
    open(app);

    const std::string view_ddl = "CREATE ALGORITHM=UNDEFINED DEFINER=" + backticked(server_.user) +
                                 "@`127.0.0.1` SQL SECURITY DEFINER VIEW `v` AS select "
                                 "`order`.`id` AS `id` from `order`";
    // What is missing is answered in three ways. The lists of columns, indexes and foreign keys
    // are empty for an unknown table; the definition, the options and the stats are errors, the
    // first in the server's words with the database name unescaped; and an unknown database is an
    // error for list_tables but an overview of zeros for get_database_overview. For a view the
    // sizes become 0, the collation an empty text and the engine InnoDB, while the counter and the
    // times stay null.
    const std::vector<Case> cases = {
        {"list_tables", db_args("maria", "tsq_schema_none"),
         err("Unknown database 'tsq_schema_none'")},
        {"list_columns", table_args("maria", d, "nope"), ok(Json::array())},
        {"list_indexes", table_args("maria", d, "nope"), ok(Json::array())},
        {"list_foreign_keys", table_args("maria", d, "nope"), ok(Json::array())},
        {"get_table_ddl", table_args("maria", d, "nope"),
         err("Table '" + d + ".nope' doesn't exist")},
        // A view answers four texts; its statement is the second.
        {"get_table_ddl", table_args("maria", d, "v"), ok(view_ddl)},
        {"get_table_options", table_args("maria", d, "nope"), err("Tabla no encontrada")},
        // A collation without "_" is its own character set; a view has no
        // engine.
        {"get_table_options", table_args("maria", d, "we`ird"),
         ok(options("InnoDB", "binary", "binary", "", nullptr, "Dynamic"))},
        {"get_table_options", table_args("maria", d, "v"),
         ok(options("InnoDB", "", "", "VIEW", nullptr, ""))},
        {"get_table_stats", table_args("maria", d, "nope"), err("Tabla no encontrada")},
        {"get_table_stats", table_args("maria", d, "v"),
         ok({{"name", "v"},
             {"database", d},
             {"engine", "InnoDB"},
             {"rows", 0},
             {"dataBytes", 0},
             {"indexBytes", 0},
             {"totalBytes", 0},
             {"collation", ""},
             {"comment", "VIEW"},
             {"autoIncrement", nullptr},
             {"createTime", nullptr},
             {"updateTime", nullptr}})},
        {"get_database_overview", db_args("maria", "tsq_schema_none"),
         ok(no_tables("tsq_schema_none", "utf8mb4", "utf8mb4_unicode_ci"))},
        {"get_database_overview", db_args("maria", "tsq_schema_empty"),
         ok(no_tables("tsq_schema_empty", "latin1", "latin1_swedish_ci"))},
    };
    schema_test::expect_answers(app, cases);
}

}  // namespace
