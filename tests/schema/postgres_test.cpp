// The schema commands on the PostgreSQL test server through tessarond-invoke.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "postgres/pg_test_server.h"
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

// A primary key and a foreign key of two tables that share the constraint
// name k; a two-column key whose columns are listed out of table order; an
// array column; a view, a partitioned table and a table of another schema;
// indexes whose name or predicate hold the word unique.
constexpr const char* kFixture =
    "CREATE TABLE p (pid int PRIMARY KEY);\n"
    "CREATE TABLE a (id int, x int, CONSTRAINT k PRIMARY KEY (id));\n"
    "CREATE INDEX \"my unique idx\" ON a (x);\n"
    "CREATE INDEX a_where ON a (x) WHERE x <> length(' unique ');\n"
    "CREATE UNIQUE INDEX a_pair ON a (x, id);\n"
    "CREATE TABLE b (id serial PRIMARY KEY, x int, CONSTRAINT k FOREIGN KEY (x) REFERENCES "
    "p(pid));\n"
    "CREATE TABLE pair (m int, n int, PRIMARY KEY (m, n));\n"
    "CREATE TABLE \"we\"\"ird\" (id integer NOT NULL DEFAULT 7, tags text[], m int, n int, "
    "CONSTRAINT two FOREIGN KEY (n, m) REFERENCES pair (n, m) ON DELETE CASCADE ON UPDATE SET "
    "NULL);\n"
    "CREATE UNIQUE INDEX weird_id ON \"we\"\"ird\" (id);\n"
    "CREATE VIEW v AS SELECT 1 AS one;\n"
    "CREATE TABLE part (id int, at date) PARTITION BY RANGE (at);\n"
    "CREATE TABLE part_2024 PARTITION OF part FOR VALUES FROM ('2024-01-01') TO "
    "('2025-01-01');\n"
    "CREATE SCHEMA other; CREATE TABLE other.hidden (h int);\n"
    "INSERT INTO a VALUES (1, 1), (2, 2); ANALYZE a;";

// Builds one expected entry of list_foreign_keys. The two column lists pair up by position, so
// {"n", "m"} against {"n", "m"} means n refers to n and m to m. The update action comes before the
// delete action: a key with ON DELETE CASCADE ON UPDATE SET NULL is written here as "SET NULL",
// "CASCADE". Swapping them still compiles, as both are strings.
Json foreign_key(const std::string& name, const Json& columns, const std::string& parent,
                 const Json& parent_columns, const std::string& on_update,
                 const std::string& on_delete) {
    return Json{{"name", name},
                {"columns", columns},
                {"referenced_table", parent},
                {"referenced_columns", parent_columns},
                {"on_update", on_update},
                {"on_delete", on_delete}};
}

// Builds one expected entry of the "tables" list in get_database_overview. The one size goes into
// both dataBytes and totalBytes while indexBytes stays 0, because the figure from size_of already
// includes the indexes.
Json line(const std::string& name, std::uint64_t rows, std::uint64_t bytes) {
    return Json{{"name", name},       {"engine", "PostgreSQL"}, {"rows", rows},
                {"dataBytes", bytes}, {"indexBytes", 0},        {"totalBytes", bytes},
                {"collation", ""},    {"comment", ""}};
}

// The whole answer of get_table_options. It is one constant because the tests expect the same
// values for the existing table a and for a name that no table has.
const Json kFixedOptions = {
    {"engine", "PostgreSQL"},    {"collation", ""},  {"charset", "UTF8"},   {"comment", ""},
    {"auto_increment", nullptr}, {"row_format", ""}, {"create_options", ""}};

// A login role of the test's own, dropped at the end (after the databases
// that hold its grants).
class Role {
public:
    // The members are initialised in the order they are declared below, so name_ and password_ are
    // ready before the body uses them. The password is placed between single quotes as it stands,
    // so a caller must pass one without a quote.
    Role(const postgres::PgConfig& admin, std::string password)
        : admin_(admin), name_(pg_test::unique_name("tsq_reader")), password_(std::move(password)) {
        // Roles belong to the whole server and not to one database, so the role can be made from
        // "postgres" before the test has a database of its own. That is also why its name has to
        // be unique.
        auto client = postgres::pg_connect(admin_, "postgres");
        if (!client) {
            // A constructor cannot use gtest's fatal assertions, so the failure is recorded and
            // the object stays without a role on the server. The test body still runs on from
            // here.
            ADD_FAILURE() << client.error().message();
            return;
        }
        auto created = client->simple_query(
            fmt::format("CREATE ROLE {} LOGIN PASSWORD '{}'", name_, password_));
        if (!created) ADD_FAILURE() << created.error().message();
    }
    // PostgreSQL refuses to drop a role while some database still holds privileges granted to it.
    // A test must therefore declare its Role before its ScratchDatabase, so that reverse
    // destruction removes the database first. IF EXISTS covers a role whose creation failed, and
    // the result is dropped, so a refusal here goes unreported.
    ~Role() {
        if (auto client = postgres::pg_connect(admin_, "postgres"))
            (void)client->simple_query(fmt::format("DROP ROLE IF EXISTS {}", name_));
    }
    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }

private:
    // Kept by value because the destructor connects again, long after the temporary that the test
    // passed to the constructor is gone.
    postgres::PgConfig admin_;
    std::string name_;
    std::string password_;
};

// Each test gets a fresh fixture object, hence its own home_ and an empty list of saved
// connections. Tests prepare the server directly through admin() and then ask the same questions
// through the invoked process, so expected and actual values come by separate routes.
class PostgresSchema : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use server_
    // without checking it again.
    void SetUp() override {
        server_ = pg_test::server();
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
    }

    postgres::PgConfig admin() const { return pg_test::config(server_, "disable", false); }

    // Saves and opens a connection to `database` of the server without TLS.
    void open(InvokeProcess& app, const std::string& id, const std::string& database,
              const std::string& user, const std::string& password) {
        // The record has to be saved first, since connect_db is given nothing but its id. The id
        // also serves as the display name.
        test_support::save_connection(app, Json{{"id", id},
                                                {"name", id},
                                                {"host", server_.host},
                                                {"port", server_.clear_port},
                                                {"user", user},
                                                {"password", password},
                                                {"database", database},
                                                {"db_type", "postgresql"},
                                                {"pg_ssl_mode", "disable"}});
        // A fatal assertion leaves only this helper, not the test that called it. After a failed
        // connect the test goes on, and its later answers fail as well.
        ASSERT_EQ(app.call("connect_db", {{"connectionId", id}}).dump(), R"({"ok":null})");
    }

    // The size of a table on disk with its indexes and out-of-line storage.
    std::uint64_t size_of(const std::string& database, const std::string& table) {
        // The name is spliced into a regclass literal, where PostgreSQL parses it as an
        // identifier. A name that needs quoting must arrive already quoted: we"ird is passed as
        // "we""ird" with its outer quotes, giving 'public."we""ird"'::regclass.
        util::Json result = pg_test::run(
            admin(), database, "SELECT pg_total_relation_size('public." + table + "'::regclass)");
        // The value is read as text and converted here, so a result without a row or without
        // digits throws and fails the test.
        return std::stoull(result.at("rows").at(0).at(0).get<std::string>());
    }

    pg_test::Server server_;
    // The home folder of the invoked process. The saved connections end up under its "config"
    // folder, where MissingTablesAndSavedRecords edits them by hand.
    TempDir home_;
};

// Runs each of the eight schema commands at least once against kFixture and compares the whole
// answers, so an added, missing or renamed field fails too.
TEST_F(PostgresSchema, EveryCommandAnswersTheServersSchema) {
    pg_test::ScratchDatabase db(admin());
    const std::string& d = db.name();
    pg_test::run(admin(), d, kFixture);
    InvokeProcess app(home_env(home_));
    open(app, "pg", d, server_.user, server_.password);

    // The sizes are asked of the server, since they depend on its version and page layout and
    // cannot be written as constants. They are taken after the fixture has filled its tables. Note
    // that the variable part holds the size of part_2024, the partition, and not of the table
    // named part.
    const std::uint64_t a = size_of(d, "a"), b = size_of(d, "b"), p = size_of(d, "p"),
                        pair = size_of(d, "pair"), part = size_of(d, "part_2024"),
                        weird = size_of(d, "\"we\"\"ird\"");
    // Six sizes for seven tables: a partitioned table stores no rows itself, so part adds nothing.
    // The overview below therefore expects a tableCount of 7 beside six lines.
    const std::uint64_t all = a + b + p + pair + part + weird;
    // The 2 rows expected for a come from the INSERT and the ANALYZE that end kFixture; the count
    // is the planner's estimate, so without the ANALYZE it would not be there to read. The key
    // "two" is expected as (n, m), the order in which it was declared, although the table has m
    // before n.
    const std::vector<Case> cases = {
        // Base tables of "public" (a partitioned table is one), by name.
        {"list_tables", db_args("pg", d),
         ok({"a", "b", "p", "pair", "part", "part_2024", "we\"ird"})},
        // The key's own columns only, though b's foreign key is named k too.
        {"list_columns", table_args("pg", d, "a"),
         ok({column("id", "integer", false, "PRI", nullptr),
             column("x", "integer", true, "", nullptr)})},
        {"list_columns", table_args("pg", d, "we\"ird"),
         ok({column("id", "integer", false, "", "7"), column("tags", "ARRAY", true, "", nullptr),
             column("m", "integer", true, "", nullptr),
             column("n", "integer", true, "", nullptr)})},
        {"list_indexes", table_args("pg", d, "we\"ird"),
         ok({{{"name", "weird_id"},
              {"index_type", "btree"},
              {"unique", true},
              {"columns", Json::array()},
              {"comment", "CREATE UNIQUE INDEX weird_id ON public.\"we\"\"ird\" USING btree (id)"},
              {"sub_parts", Json::array()},
              {"descending", Json::array()},
              {"visible", true},
              {"declared_type", ""},
              {"declared_options", ""}}})},
        // One pair per key column, not every column with every column.
        {"list_foreign_keys", table_args("pg", d, "b"),
         ok({foreign_key("k", {"x"}, "p", {"pid"}, "NO ACTION", "NO ACTION")})},
        {"list_foreign_keys", table_args("pg", d, "we\"ird"),
         ok({foreign_key("two", {"n", "m"}, "pair", {"n", "m"}, "SET NULL", "CASCADE")})},
        // An array is written as its element type; the foreign key and the
        // unique index come with the table.
        {"get_table_ddl", table_args("pg", d, "we\"ird"),
         ok("CREATE TABLE public.\"we\"\"ird\" (\n"
            "  \"id\" integer NOT NULL DEFAULT 7,\n"
            "  \"tags\" text[],\n"
            "  \"m\" integer,\n"
            "  \"n\" integer,\n"
            "  CONSTRAINT \"two\" FOREIGN KEY (n, m) REFERENCES pair(n, m) ON UPDATE SET NULL ON "
            "DELETE CASCADE\n"
            ");\n"
            "CREATE UNIQUE INDEX weird_id ON public.\"we\"\"ird\" USING btree (id);")},
        // A key drawn from the sequence the column owns is a serial.
        {"get_table_ddl", table_args("pg", d, "b"),
         ok("CREATE TABLE public.\"b\" (\n"
            "  \"id\" serial NOT NULL,\n"
            "  \"x\" integer,\n"
            "  CONSTRAINT \"b_pkey\" PRIMARY KEY (id),\n"
            "  CONSTRAINT \"k\" FOREIGN KEY (x) REFERENCES p(pid)\n"
            ");")},
        {"get_table_options", table_args("pg", d, "a"), ok(kFixedOptions)},
        {"get_table_stats", table_args("pg", d, "a"),
         ok({{"name", "a"},
             {"database", d},
             {"engine", "PostgreSQL"},
             {"rows", 2},
             {"dataBytes", a},
             {"indexBytes", 0},
             {"totalBytes", a},
             {"collation", ""},
             {"comment", ""},
             {"autoIncrement", nullptr},
             {"createTime", nullptr},
             {"updateTime", nullptr}})},
        // The partitioned table has no figures: counted, not shown. Tables
        // never analysed count no rows.
        {"get_database_overview", db_args("pg", d),
         ok({{"database", d},
             {"charset", "UTF8"},
             {"collation", ""},
             {"sizeBytes", all},
             {"dataBytes", all},
             {"indexBytes", 0},
             {"tableCount", 7},
             {"totalRowsApprox", 2},
             {"tables",
              {line("a", 2, a), line("b", 0, b), line("p", 0, p), line("pair", 0, pair),
               line("part_2024", 0, part), line("we\"ird", 0, weird)}}})},
    };
    // The comparison is not fatal, so one run reports every case that differs, each traced with
    // its command and arguments.
    schema_test::expect_answers(app, cases);

    // Unique as the catalogue says, whatever words the definition holds.
    const Json indexes = app.call("list_indexes", table_args("pg", d, "a"));
    // An error answer has no "ok" list to walk, so stop here and show its text.
    ASSERT_TRUE(indexes.contains("ok")) << indexes.dump();
    // Collected by name so that the order of the answer does not matter. Searching the definitions
    // for the word "unique" would wrongly mark "my unique idx", by its name, and a_where, by the '
    // unique ' in its predicate. k is unique because it is the index behind the primary key.
    std::map<std::string, bool> unique;
    for (const Json& index : indexes["ok"]) unique[index["name"]] = index["unique"];
    EXPECT_EQ(unique,
              (std::map<std::string, bool>{
                  {"a_pair", true}, {"a_where", false}, {"k", true}, {"my unique idx", false}}));
}

// The types, sequences and tables the tables under test name, made alike in
// the source and in the empty database their CREATE statements run in.
constexpr const char* kNamedTypes =
    "CREATE DOMAIN year AS integer CHECK (VALUE >= 1901 AND VALUE <= 2155);\n"
    "CREATE TYPE mpaa_rating AS ENUM ('G', 'PG', 'PG-13', 'R', 'NC-17');\n"
    "CREATE SEQUENCE shared_seq;\n"
    "CREATE TABLE language (language_id serial PRIMARY KEY, name character(20) NOT NULL);";

// Tables in the shapes of a film catalogue and its partitioned payments,
// and one of every other column and index shape.
constexpr const char* kBuiltTables =
    "CREATE TABLE film2 (film_id serial PRIMARY KEY, rate numeric(4,2) DEFAULT 4.99 NOT NULL, "
    "y year, code varchar(12) UNIQUE, len smallint CHECK (len > 0));\n"
    "CREATE TABLE film (film_id serial NOT NULL, title text NOT NULL, description text, "
    "release_year year, language_id smallint NOT NULL REFERENCES language ON UPDATE CASCADE ON "
    "DELETE RESTRICT, rental_duration smallint DEFAULT 3 NOT NULL, rental_rate numeric(4,2) "
    "DEFAULT 4.99 NOT NULL, length smallint, replacement_cost numeric(5,2) DEFAULT 19.99 NOT "
    "NULL, rating mpaa_rating DEFAULT 'G'::mpaa_rating, last_update timestamp with time zone "
    "DEFAULT now() NOT NULL, special_features text[], fulltext tsvector NOT NULL, "
    "CONSTRAINT film_pkey PRIMARY KEY (film_id));\n"
    "CREATE INDEX film_fulltext_idx ON film USING gist (fulltext);\n"
    "CREATE INDEX idx_title ON film (title);\n"
    "CREATE TABLE payment (payment_id serial NOT NULL, customer_id smallint NOT NULL, amount "
    "numeric(5,2) NOT NULL, payment_date timestamp with time zone NOT NULL, PRIMARY KEY "
    "(payment_date, payment_id)) PARTITION BY RANGE (payment_date);\n"
    "CREATE INDEX idx_fk_customer ON payment (customer_id);\n"
    "CREATE TABLE \"sh\"\"apes\" (\"i d\" bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
    "a int GENERATED ALWAYS AS IDENTITY, n int DEFAULT nextval('shared_seq'), c text COLLATE "
    "\"C\" NOT NULL DEFAULT 'x''y', v varchar(30) COLLATE \"POSIX\", g int GENERATED ALWAYS AS "
    "(n * 2) STORED, m numeric(10,3)[] DEFAULT '{}', r mpaa_rating[], CHECK (n <> 7), EXCLUDE "
    "USING btree (c WITH =) WHERE (n > 100));\n"
    "CREATE INDEX shapes_partial ON \"sh\"\"apes\" (n DESC NULLS LAST) WHERE n > 0;\n"
    "CREATE INDEX shapes_lower ON \"sh\"\"apes\" (lower(c), (n + 1)) INCLUDE (v);";

// A table's description by the server: each column, constraint, index,
// owned sequence and partition key, one row each, in one order.
std::string described(const std::string& table) {
    // The caller passes the name already quoted, as for size_of, and the same literal goes into
    // each branch of the query.
    const std::string of = "'public." + table + "'::regclass";
    // Every branch yields the same four text columns, so that UNION ALL can stack them. Joining
    // text with a NULL gives NULL, so a missing default or collation becomes '-'; otherwise one
    // absent part would wipe out the type beside it. Column numbers are compared as text, so
    // column 10 of film sorts before column 2. That does no harm, as both databases are sorted
    // alike.
    return "SELECT * FROM (SELECT 'column' AS kind, a.attnum::text AS at, a.attname::text AS "
           "name, format_type(a.atttypid, a.atttypmod) || ' ' || a.attnotnull || ' ' || "
           "coalesce(pg_get_expr(d.adbin, d.adrelid), '-') || ' ' || a.attgenerated::text || ' ' "
           "|| "
           "a.attidentity::text || ' ' || coalesce(co.collname, '-') AS what FROM pg_attribute a "
           "LEFT "
           "JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum LEFT JOIN "
           "pg_collation co ON co.oid = a.attcollation WHERE a.attrelid = " +
           of +
           " AND a.attnum > 0 AND NOT a.attisdropped "
           "UNION ALL SELECT 'constraint', '', conname::text, pg_get_constraintdef(oid) FROM "
           "pg_constraint WHERE conrelid = " +
           of +
           " UNION ALL SELECT 'index', '', c.relname::text, pg_get_indexdef(i.indexrelid) FROM "
           "pg_index i JOIN pg_class c ON c.oid = i.indexrelid WHERE i.indrelid = " +
           of +
           " UNION ALL SELECT 'sequence', '', s.relname::text, dep.refobjsubid::text FROM "
           "pg_depend dep JOIN pg_class s ON s.oid = dep.objid AND s.relkind = 'S' WHERE "
           "dep.refobjid = " +
           of + " UNION ALL SELECT 'partition key', '', '', coalesce(pg_get_partkeydef(" + of +
           "), '-')) x ORDER BY kind, at, name";
}

// Each CREATE statement run in an empty database holding only the types and
// tables it names builds the same table: every column, constraint, index,
// owned sequence and partition key alike.
TEST_F(PostgresSchema, TheCreateStatementBuildsTheSameTable) {
    // The application is connected to source only. The database empty is reached solely through
    // admin(), so whatever is built there comes from the returned statement and from kNamedTypes.
    pg_test::ScratchDatabase source(admin());
    pg_test::ScratchDatabase empty(admin());
    // The named types go first because kBuiltTables uses them: film needs year, mpaa_rating and
    // the table language, and sh"apes takes a default from shared_seq.
    pg_test::run(admin(), source.name(), std::string(kNamedTypes) + "\n" + kBuiltTables);
    // The statements name these objects but do not create them. Without them the foreign key of
    // film to language, for instance, could not be built.
    pg_test::run(admin(), empty.name(), kNamedTypes);
    InvokeProcess app(home_env(home_));
    open(app, "pg", source.name(), server_.user, server_.password);

    // The names are plain, as the command expects them; the quoted form for SQL is made further
    // down. No table in the list refers to another one in it, so their order is free.
    for (const std::string table : {"film2", "film", "payment", "sh\"apes"}) {
        SCOPED_TRACE(table);
        const Json ddl = app.call("get_table_ddl", table_args("pg", source.name(), table));
        ASSERT_TRUE(ddl.contains("ok")) << ddl.dump();
        const std::string statement = ddl["ok"].get<std::string>();
        // Adds the returned statement to the trace, so a difference in the catalogue rows is shown
        // together with the SQL that caused it.
        SCOPED_TRACE(statement);
        pg_test::run(admin(), empty.name(), statement);
        // Quotes the name as an SQL identifier by doubling the quotes inside it: sh"apes becomes
        // "sh""apes". Both arms of the conditional are made std::string so that they share one
        // type.
        std::string quoted = "\"";
        for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        const Json built = pg_test::run(admin(), empty.name(), described(quoted));
        EXPECT_EQ(pg_test::rows_of(built),
                  pg_test::rows_of(pg_test::run(admin(), source.name(), described(quoted))));
        // Two nearly empty descriptions would also be equal. The partition key branch gives a row
        // even for a plain table, so the bound has to lie above that; payment, with the fewest
        // columns, already gives four column rows.
        EXPECT_GT(built["rows"].size(), 3u);
    }
    // The statement of the example in full: the serial key, the lengths, the
    // domain by its name, and the constraints the columns declared.
    EXPECT_EQ(app.call("get_table_ddl", table_args("pg", source.name(), "film2")),
              ok("CREATE TABLE public.\"film2\" (\n"
                 "  \"film_id\" serial NOT NULL,\n"
                 "  \"rate\" numeric(4,2) NOT NULL DEFAULT 4.99,\n"
                 "  \"y\" year,\n"
                 "  \"code\" character varying(12),\n"
                 "  \"len\" smallint,\n"
                 "  CONSTRAINT \"film2_pkey\" PRIMARY KEY (film_id),\n"
                 "  CONSTRAINT \"film2_code_key\" UNIQUE (code),\n"
                 "  CONSTRAINT \"film2_len_check\" CHECK ((len > 0))\n"
                 ");"));
}

// Goes through three states with one connection left open throughout: the saved record intact,
// then with a password that cannot be decrypted, then removed.
TEST_F(PostgresSchema, MissingTablesAndSavedRecords) {
    pg_test::ScratchDatabase db(admin());
    const std::string& d = db.name();
    pg_test::run(admin(), d, kFixture);
    InvokeProcess app(home_env(home_));
    open(app, "pg", d, server_.user, server_.password);

    // A missing table gives an empty list from the list commands but an error from the DDL and the
    // figures. The table hidden does exist, but in the schema other, so it counts as missing. The
    // view v and the partitioned table part exist in public and still have no figures.
    const std::vector<Case> missing = {
        {"list_columns", table_args("pg", d, "nope"), ok(Json::array())},
        {"list_columns", table_args("pg", d, "hidden"), ok(Json::array())},
        {"list_indexes", table_args("pg", d, "nope"), ok(Json::array())},
        {"list_foreign_keys", table_args("pg", d, "nope"), ok(Json::array())},
        {"get_table_ddl", table_args("pg", d, "nope"), err("Tabla no encontrada")},
        // The options are not looked up.
        {"get_table_options", table_args("pg", d, "nope"), ok(kFixedOptions)},
        {"get_table_stats", table_args("pg", d, "nope"), err("Tabla no encontrada")},
        {"get_table_stats", table_args("pg", d, "v"), err("Tabla no encontrada")},
        {"get_table_stats", table_args("pg", d, "part"), err("Tabla no encontrada")},
    };
    schema_test::expect_answers(app, missing);

    // The sizes take the saved record's settings; the lists the open entry's.
    const std::string config_home = home_ / "config";
    Json saved = schema_test::read_connections(config_home);
    // home_ is new and open() saved one record, so there is exactly one. The check must be fatal
    // because saved[0] is changed next.
    ASSERT_EQ(saved.size(), 1u);
    // Three bytes are too short for any stored secret.
    saved[0]["password_enc"] = "AAAA";
    // The file is rewritten while the process runs and stays connected. The changed answers show
    // that the size commands take the record from the file again instead of relying on what they
    // read at connect time.
    schema_test::write_connections(config_home, saved);
    const std::vector<Case> undecryptable = {
        {"get_table_stats", table_args("pg", d, "a"), err("Invalid ciphertext")},
        {"get_database_overview", db_args("pg", d), err("Invalid ciphertext")},
    };
    schema_test::expect_answers(app, undecryptable);

    // With no record left the size commands fail, yet list_tables still answers in full, because
    // the open entry outlives its saved record.
    schema_test::write_connections(config_home, Json::array());
    const std::vector<Case> unsaved = {
        {"get_table_stats", table_args("pg", d, "a"), err("Conexión no encontrada")},
        {"get_database_overview", db_args("pg", d), err("Conexión no encontrada")},
        {"list_tables", db_args("pg", d),
         ok({"a", "b", "p", "pair", "part", "part_2024", "we\"ird"})},
    };
    schema_test::expect_answers(app, unsaved);
}

// The expected answers are those the owner gets. Some information_schema constraint views leave
// out tables on which a role holds nothing but SELECT, so a query built on them would lose the PRI
// mark and the foreign keys here.
TEST_F(PostgresSchema, ARoleThatMayOnlyReadSeesKeysAndForeignKeys) {
    // Declared before the database so that it is destroyed after it; see ~Role.
    Role reader(admin(), "lector");
    pg_test::ScratchDatabase db(admin());
    const std::string& d = db.name();
    pg_test::run(admin(), d, kFixture);
    // Neither owner of the tables nor allowed to read the parents.
    pg_test::run(admin(), d, "GRANT SELECT ON a, b, \"we\"\"ird\" TO " + reader.name());
    InvokeProcess app(home_env(home_));
    // Connects as the role itself, so the commands run with its rights; the fixture above was made
    // with the administrator's.
    open(app, "reader", d, reader.name(), reader.password());

    const std::vector<Case> cases = {
        {"list_columns", table_args("reader", d, "a"),
         ok({column("id", "integer", false, "PRI", nullptr),
             column("x", "integer", true, "", nullptr)})},
        {"list_foreign_keys", table_args("reader", d, "b"),
         ok({foreign_key("k", {"x"}, "p", {"pid"}, "NO ACTION", "NO ACTION")})},
        {"list_foreign_keys", table_args("reader", d, "we\"ird"),
         ok({foreign_key("two", {"n", "m"}, "pair", {"n", "m"}, "SET NULL", "CASCADE")})},
    };
    schema_test::expect_answers(app, cases);
}

}  // namespace
