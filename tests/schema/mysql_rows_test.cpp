// MySQL rows that a MariaDB server does not send, fed to the mappings: an
// index part over an expression (MySQL 8 answers its COLUMN_NAME as NULL),
// a comment that only a later part carries, and SHOW CREATE TABLE without a
// row.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "schema/engine.h"

namespace {

using mysql_driver::MysqlRow;
using mysql_driver::MysqlValue;

MysqlRow row(std::vector<MysqlValue> cells) {
    auto columns = std::make_shared<const std::vector<std::string>>(cells.size());
    return MysqlRow{std::move(cells), std::move(columns)};
}

TEST(MysqlIndexRows, ExpressionPartsAreLeftOutAndTheFirstCommentCounts) {
    // INDEX_NAME, NON_UNIQUE, INDEX_TYPE, COLUMN_NAME, SEQ_IN_INDEX, INDEX_COMMENT
    const std::vector<MysqlRow> rows = {
        row({"by_expr", "1", "BTREE", std::nullopt, "1", ""}),
        row({"by_expr", "1", "BTREE", "b", "2", "segunda"}),
        row({"by_expr", "1", "BTREE", "c", "3", "tercera"}),
        row({"only_expr", "0", "BTREE", std::nullopt, "1", ""}),
    };
    std::vector<sql::IndexInfo> indexes = schema::mysql_rows_to_indexes(rows);
    ASSERT_EQ(indexes.size(), 2u);
    EXPECT_EQ(
        sql::to_json(indexes[0]).dump(),
        R"({"name":"by_expr","index_type":"BTREE","unique":false,"columns":["b","c"],"comment":"segunda"})");
    EXPECT_EQ(
        sql::to_json(indexes[1]).dump(),
        R"({"name":"only_expr","index_type":"BTREE","unique":true,"columns":[],"comment":""})");
}

TEST(MysqlCreateRows, NoRowIsAnError) {
    EXPECT_EQ(schema::mysql_create_statement({}).error().message(),
              "Sin resultado SHOW CREATE TABLE");
}

}  // namespace
