// MySQL rows that a MariaDB server does not send, fed to the mappings: an
// index part over an expression (MySQL 8 answers its COLUMN_NAME as NULL),
// a comment that only a later part carries, MySQL 8's name of the index's
// visibility, and SHOW CREATE TABLE without a row.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "schema/engine.h"

namespace {

using mysql_driver::MysqlRow;
using mysql_driver::MysqlValue;

MysqlRow row(std::vector<MysqlValue> cells, std::vector<std::string> names = {}) {
    names.resize(cells.size());
    auto columns = std::make_shared<const std::vector<std::string>>(std::move(names));
    return MysqlRow{std::move(cells), std::move(columns)};
}

TEST(MysqlIndexRows, ExpressionPartsAreLeftOutAndTheFirstCommentCounts) {
    // INDEX_NAME, NON_UNIQUE, INDEX_TYPE, COLUMN_NAME, SEQ_IN_INDEX, INDEX_COMMENT,
    // SUB_PART, COLLATION
    const std::vector<MysqlRow> rows = {
        row({"by_expr", "1", "BTREE", std::nullopt, "1", "", std::nullopt, "A"}),
        row({"by_expr", "1", "BTREE", "b", "2", "segunda", "8", "D"}),
        row({"by_expr", "1", "BTREE", "c", "3", "tercera", std::nullopt, "A"}),
        row({"only_expr", "0", "BTREE", std::nullopt, "1", "", std::nullopt, "A"}),
    };
    std::vector<sql::IndexInfo> indexes = schema::mysql_rows_to_indexes(rows);
    ASSERT_EQ(indexes.size(), 2u);
    EXPECT_EQ(
        sql::to_json(indexes[0]).dump(),
        R"({"name":"by_expr","index_type":"BTREE","unique":false,"columns":["b","c"],)"
        R"("comment":"segunda","sub_parts":[8,null],"descending":[true,false],"visible":true})");
    EXPECT_EQ(sql::to_json(indexes[1]).dump(),
              R"({"name":"only_expr","index_type":"BTREE","unique":true,"columns":[],)"
              R"("comment":"","sub_parts":[],"descending":[],"visible":true})");
}

// The rest of the STATISTICS row names the visibility: MariaDB's IGNORED,
// MySQL 8's IS_VISIBLE (the latter fed here, as no MySQL server runs in
// the tests), or nothing on older servers.
TEST(MysqlIndexRows, VisibilityIsReadByItsColumnsName) {
    const std::vector<std::string> fixed = {"", "", "", "", "", "", "", ""};
    const auto with = [&](const char* name, const char* value) {
        std::vector<std::string> names = fixed;
        names.insert(names.end(), {"TABLE_NAME", name});
        return row({"i", "1", "BTREE", "a", "1", "", std::nullopt, "A", "t", value}, names);
    };
    const struct {
        MysqlRow row;
        bool visible;
    } cases[] = {
        {with("IGNORED", "YES"), false},
        {with("IGNORED", "NO"), true},
        {with("IS_VISIBLE", "NO"), false},
        {with("IS_VISIBLE", "YES"), true},
        {with("COMMENT", "NO"), true},
        {row({"i", "1", "BTREE", "a", "1", "", std::nullopt, "A"}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((*c.row.columns).back());
        std::vector<sql::IndexInfo> indexes = schema::mysql_rows_to_indexes({c.row});
        ASSERT_EQ(indexes.size(), 1u);
        EXPECT_EQ(indexes[0].visible, c.visible);
    }
}

TEST(MysqlCreateRows, NoRowIsAnError) {
    EXPECT_EQ(schema::mysql_create_statement({}).error().message(),
              "Sin resultado SHOW CREATE TABLE");
}

}  // namespace
