#pragma once
// What the schema calls ask of each engine, answered in one file per engine:
// schema_mysql.cpp, schema_postgres.cpp, schema_sqlite.cpp. Private to
// src/schema (and its tests); the shape is the one of db/query_engine.h.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/registry.h"
#include "mysql_driver/mysql.h"
#include "schema/schema.h"
#include "sql/catalogue_records.h"
#include "util/result.h"

namespace schema {

// Every operation gets the copy of the open entry that the look-up found.
// The size operations also get the connection's id, for engines that read
// their settings from the saved record instead.
struct SchemaEngine {
    util::Result<std::vector<std::string>> (*list_tables)(const db::RegistryEntry& entry,
                                                          std::string_view database);
    util::Result<std::vector<sql::ColumnInfo>> (*list_columns)(const db::RegistryEntry& entry,
                                                               const TableRef& table);
    util::Result<std::vector<sql::IndexInfo>> (*list_indexes)(const db::RegistryEntry& entry,
                                                              const TableRef& table);
    util::Result<std::vector<sql::ForeignKeyInfo>> (*list_foreign_keys)(
        const db::RegistryEntry& entry, const TableRef& table);
    util::Result<std::string> (*table_ddl)(const db::RegistryEntry& entry, const TableRef& table);
    util::Result<TableOptions> (*table_options)(const db::RegistryEntry& entry,
                                                const TableRef& table);
    util::Result<TableStats> (*table_stats)(const db::RegistryEntry& entry, const TableRef& table);
    util::Result<DatabaseOverview> (*database_overview)(const db::RegistryEntry& entry,
                                                        std::string_view connection_id,
                                                        std::string_view database);
};

extern const SchemaEngine kMysqlSchema;
extern const SchemaEngine kPostgresSchema;
extern const SchemaEngine kSqliteSchema;

// One column pair of a foreign key, as the catalogues list them: ordered by
// constraint name, then by position in the key.
struct ForeignKeyPart {
    std::string name;
    std::string column;
    std::string referenced_table;
    std::string referenced_column;
    std::string on_update;
    std::string on_delete;
};

// One entry per constraint, in byte order of the names; the table and the
// rules come from a constraint's first part, the columns pair up in the
// order of the parts.
std::vector<sql::ForeignKeyInfo> group_foreign_keys(std::vector<ForeignKeyPart> parts);

// The MySQL rows of the index query (INDEX_NAME, NON_UNIQUE, INDEX_TYPE,
// COLUMN_NAME, SEQ_IN_INDEX, INDEX_COMMENT, SUB_PART, COLLATION, then the
// rest of the STATISTICS row, where a column named IGNORED or IS_VISIBLE
// gives the visibility) as one entry per index, in byte order of the names.
// A part without a column name (an expression) is left out of the columns;
// its index stays.
inline constexpr std::size_t kIndexFixedColumns = 8;
std::vector<sql::IndexInfo> mysql_rows_to_indexes(const std::vector<mysql_driver::MysqlRow>& rows);

// The index method that each index of a SHOW CREATE TABLE statement names
// with USING ("BTREE" or "HASH"), by index name ("PRIMARY" for the primary
// key); an index that names none, or another word, is not listed. The text
// comes from the server and is read token by token: quoted names, string
// literals and parenthesised parts are taken whole, so that a comment or a
// name holding USING, a comma or a parenthesis is not mistaken for syntax.
std::map<std::string, std::string> mysql_declared_index_types(std::string_view create_statement);

// The options each index of a SHOW CREATE TABLE statement carries after its
// parts besides its method, comment and visibility (KEY_BLOCK_SIZE=8, WITH
// PARSER `ngram`, CLUSTERING=YES, any NAME=value), by index name, written
// again from their tokens in the order shown: names between backticks,
// texts as string literals, other values only as bare words, so that no
// text of the server reaches a statement unquoted. An index with none is
// not listed.
std::map<std::string, std::string> mysql_declared_index_options(std::string_view create_statement);

// The statement of SHOW CREATE TABLE's first row: its second text (a table
// answers two texts, a view four).
util::Result<std::string> mysql_create_statement(const std::vector<mysql_driver::MysqlRow>& rows);

}  // namespace schema
