// The cell readers by column type, on values of every kind as the test
// server sends them.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "pg_test_server.h"

namespace {

// The ends that float values beyond 64 bits are held to: 1e300 and Infinity read as kMax, -1e19
// and -Infinity as kMin.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// All cases go out as columns of one SELECT, so column i of the single row belongs to cases[i],
// and each reader meets each type.
TEST(PgReaders, ReadEachColumnByItsType) {
    const pg_test::Server server = pg_test::server();
    if (server.host.empty()) GTEST_FAIL() << "no test server";
    struct Case {
        const char* expression;
        // Zero stands for a true zero as well as for a cell that does not read as an integer, such
        // as NULL, true or inet.
        std::int64_t i64;
        const char* text;  // pg_read_text; pg_read_opt_text gives nothing for ""
    };
    // Float8 halves round away from zero: 2.5 gives 3, -2.5 gives -3, while 2.4999 gives 2. Text
    // must be a whole number that fits: ' 5' and the padded '12  ' give 0, and so does
    // 9223372036854775808, one past kMax, which is not held to the limit as a float is. The
    // current_user row holds only when the tests log in as postgres.
    const Case cases[] = {
        {"7::int2", 7, ""},
        {"(-8)::int4", -8, ""},
        {"(-9223372036854775808)::int8", kMin, ""},
        {"9223372036854775807::int8", kMax, ""},
        {"2.5::float8", 3, ""},
        {"(-2.5)::float8", -3, ""},
        {"2.4999::float8", 2, ""},
        {"'NaN'::float8", 0, ""},
        {"'Infinity'::float8", kMax, ""},
        {"'-Infinity'::float8", kMin, ""},
        {"1e300::float8", kMax, ""},
        {"(-1e19)::float8", kMin, ""},
        {"1.5::float4", 0, ""},
        {"7::numeric", 0, ""},
        {"true", 0, ""},
        {"'42'::text", 42, "42"},
        {"'-42'::varchar", -42, "-42"},
        {"'12'::char(4)", 0, "12  "},
        {"'12'::name", 12, "12"},
        {"'pg'::name", 0, "pg"},
        {"' 5'::text", 0, " 5"},
        {"'9223372036854775808'::text", 0, "9223372036854775808"},
        {"''::text", 0, ""},
        {"NULL::text", 0, ""},
        {"NULL::int8", 0, ""},
        {"'127.0.0.1'::inet", 0, ""},
        {"current_user", 0, "postgres"},
    };
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (i > 0) sql += ", ";
        sql += cases[i].expression;
    }
    auto client = postgres::pg_connect(pg_test::config(server, "disable"), "postgres");
    ASSERT_TRUE(client) << client.error().message();
    auto rows = client->query(sql);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->rows.size(), 1u);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(postgres::pg_read_i64(*rows, 0, i), c.i64);
        EXPECT_EQ(postgres::pg_read_text(*rows, 0, i), c.text);
        // An empty first character means an empty string, so ''::text, NULL and the types that are
        // not text all expect nothing.
        const std::optional<std::string> expected =
            *c.text ? std::optional<std::string>(c.text) : std::nullopt;
        EXPECT_EQ(postgres::pg_read_opt_text(*rows, 0, i), expected);
    }
    // Beyond the result: nothing there.
    EXPECT_EQ(postgres::pg_read_i64(*rows, 1, 0), 0);
    // The index is one past the last column, in a row that exists.
    EXPECT_EQ(postgres::pg_read_text(*rows, 0, std::size(cases)), "");
    // Here the column exists, but the row does not: the result has only row 0.
    EXPECT_EQ(postgres::pg_read_opt_text(*rows, 3, 3), std::nullopt);
}

}  // namespace
