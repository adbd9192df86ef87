// MySQL rows that a MariaDB server does not send, fed to the mappings: an
// index part over an expression (MySQL 8 answers its COLUMN_NAME as NULL),
// a comment that only a later part carries, MySQL 8's name of the index's
// visibility, and SHOW CREATE TABLE without a row.
#include <gtest/gtest.h>

#include <map>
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
        R"("comment":"segunda","sub_parts":[8,null],"descending":[true,false],"visible":true,)"
        R"("declared_type":"","declared_options":""})");
    EXPECT_EQ(sql::to_json(indexes[1]).dump(),
              R"({"name":"only_expr","index_type":"BTREE","unique":true,"columns":[],)"
              R"("comment":"","sub_parts":[],"descending":[],"visible":true,"declared_type":"",)"
              R"("declared_options":""})");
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

// The method each index names in SHOW CREATE TABLE, read from texts that
// try to mislead a reader: names and comments holding USING, commas,
// parentheses and quotes, and the forms of other servers and settings.
TEST(MysqlDeclaredIndexTypes, OnlyTheUsingOfAKeyCounts) {
    using Types = std::map<std::string, std::string>;
    const struct {
        const char* what;
        std::string statement;
        Types types;
    } cases[] = {
        {"MariaDB's own lines",
         "CREATE TABLE `i` (\n  `id` int(11) NOT NULL,\n  `g` point NOT NULL,\n"
         "  PRIMARY KEY (`id`) USING HASH,\n  UNIQUE KEY `u` (`t`) USING HASH,\n"
         "  KEY `k_bt` (`a`) USING BTREE COMMENT 'c',\n  KEY `k_h` (`b`) USING HASH COMMENT "
         "'USING BTREE (x',\n  KEY `plain` (`a`,`b`(10) DESC),\n  SPATIAL KEY `sp_g` (`g`),\n"
         "  FULLTEXT KEY `ft` (`t`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4",
         {{"PRIMARY", "HASH"}, {"u", "HASH"}, {"k_bt", "BTREE"}, {"k_h", "HASH"}}},
        {"names and texts that look like syntax",
         "CREATE TABLE `t(``x) USING HASH` (\n"
         "  `KEY` int(11) DEFAULT NULL COMMENT 'KEY `z` (`a`) USING HASH, x',\n"
         "  `s` varchar(9) DEFAULT 'it''s ) USING HASH',\n"
         "  `b` varchar(9) DEFAULT 'a\\\\' COMMENT 'b\\' USING HASH (',\n"
         "  KEY `we``ird, (USING HASH)` (`KEY`) USING BTREE COMMENT 'no\\' USING HASH',\n"
         "  KEY `only_comment` (`s`) COMMENT 'USING HASH',\n"
         "  KEY `q` (`b`(3)) COMMENT '(((' USING HASH,\n"
         "  CONSTRAINT `USING HASH` CHECK (`s` <> 'KEY `c` (`s`) USING HASH')\n"
         ") ENGINE=MEMORY COMMENT='KEY `t` (`a`) USING HASH'",
         {{"we`ird, (USING HASH)", "BTREE"}, {"q", "HASH"}}},
        {"bare names, lower case and the method before the parts",
         "CREATE TABLE t (\n  id int,\n  primary key (id) using btree,\n"
         "  key Kh (b) using hash,\n  index k_before using hash (a),\n"
         "  unique k_u (a) USING BTREE\n)",
         {{"PRIMARY", "BTREE"}, {"Kh", "HASH"}, {"k_before", "HASH"}, {"k_u", "BTREE"}}},
        {"ANSI quotes, a method this program never writes, MySQL's version comments",
         "CREATE TABLE \"t\" (\n  \"a\" int,\n  KEY \"k\"\"x\" (\"a\") USING HASH,\n"
         "  SPATIAL KEY \"sp\" (\"g\") USING RTREE,\n"
         "  KEY \"inv\" (\"a\") USING BTREE /*!80000 INVISIBLE */\n)",
         {{"k\"x", "HASH"}, {"inv", "BTREE"}}},
        {"a text that ends early",
         "CREATE TABLE `t` (\n  KEY `k` (`a`) USING HASH,\n  KEY `",
         {{"k", "HASH"}}},
        {"no parenthesis at all", "CREATE TABLE `t` USING HASH", {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(schema::mysql_declared_index_types(c.statement), c.types);
    }
}

// The options after an index's parts, each written again from its tokens:
// the method, the comment and the visibility are left to the editor, version
// comments are read through, and a hostile text stays inside its quotes.
TEST(MysqlCreateRows, EachIndexKeepsItsOtherOptions) {
    struct Case {
        const char* what;
        std::string statement;
        std::map<std::string, std::string> options;
    };
    const std::vector<Case> cases = {
        {"a block size, a parser, clustering, beside a method, a comment and IGNORED",
         "CREATE TABLE `t` (\n"
         "  `a` int(11) DEFAULT NULL COMMENT 'KEY_BLOCK_SIZE=1',\n"
         "  PRIMARY KEY (`a`) USING BTREE KEY_BLOCK_SIZE=4,\n"
         "  KEY `k_kbs` (`b`) KEY_BLOCK_SIZE=8 COMMENT 'x KEY_BLOCK_SIZE=2',\n"
         "  KEY `k_both` (`b`) USING HASH KEY_BLOCK_SIZE=16 COMMENT 'y' IGNORED,\n"
         "  FULLTEXT KEY `ft` (`c`) /*!50100 WITH PARSER `ng``ram` */ COMMENT 'z',\n"
         "  KEY `cl` (`b`) CLUSTERING=YES NOT IGNORED,\n"
         "  KEY `plain` (`b`) COMMENT 'KEY_BLOCK_SIZE=8'\n"
         ") ENGINE=InnoDB KEY_BLOCK_SIZE=8",
         {{"PRIMARY", "KEY_BLOCK_SIZE=4"},
          {"k_kbs", "KEY_BLOCK_SIZE=8"},
          {"k_both", "KEY_BLOCK_SIZE=16"},
          {"ft", "WITH PARSER `ng``ram`"},
          {"cl", "CLUSTERING=YES"}}},
        {"texts written as literals, a value that is no plain word left out",
         "CREATE TABLE `t` (\n"
         "  KEY `e` (`a`) ENGINE_ATTRIBUTE='{\\\"a\\\": 1}\\' ; DROP TABLE t; --' "
         "/*!80000 INVISIBLE */,\n"
         "  KEY `w` (`a`) SOMETHING=-1 KEY_BLOCK_SIZE=2\n"
         ")",
         {{"e", "ENGINE_ATTRIBUTE='{\"a\": 1}\\' ; DROP TABLE t; --'"}, {"w", "KEY_BLOCK_SIZE=2"}}},
        {"a key without a name's parenthesis", "CREATE TABLE `t` (\n  KEY `k`\n)", {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(schema::mysql_declared_index_options(c.statement), c.options);
    }
}

TEST(MysqlCreateRows, NoRowIsAnError) {
    EXPECT_EQ(schema::mysql_create_statement({}).error().message(),
              "Sin resultado SHOW CREATE TABLE");
}

}  // namespace
