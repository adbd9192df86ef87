#pragma once
// The schema of an open connection as the screens browse and size it: table
// lists, columns, indexes, foreign keys, the CREATE statement, the storage
// options, one table's statistics and a database's overview, on every
// engine. Errors are the engine's, the registry's or the saved record's own
// texts, never reworded.
//
// Every call blocks (a MySQL call opens a client connection of its own for
// its run): call it on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/catalogue_records.h"
#include "util/json.h"
#include "util/result.h"

namespace schema {

// What one table-level call names.
struct TableRef {
    std::string connection_id;
    std::string database;  // not used on SQLite
    std::string table;
};

struct TableOptions {
    std::string engine;
    std::string collation;
    std::string charset;
    std::string comment;
    std::optional<std::uint64_t> auto_increment;
    std::string row_format;
    std::string create_options;
};

struct TableStats {
    std::string name;
    std::string database;
    std::string engine;
    std::uint64_t rows = 0;
    std::uint64_t data_bytes = 0;
    std::uint64_t index_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::string collation;
    std::string comment;
    std::optional<std::uint64_t> auto_increment;
    std::optional<std::string> create_time;
    std::optional<std::string> update_time;
};

struct OverviewTable {
    std::string name;
    std::string engine;
    std::uint64_t rows = 0;
    std::uint64_t data_bytes = 0;
    std::uint64_t index_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::string collation;
    std::string comment;
};

struct DatabaseOverview {
    std::string database;
    std::string charset;
    std::string collation;
    std::uint64_t size_bytes = 0;
    std::uint64_t data_bytes = 0;
    std::uint64_t index_bytes = 0;
    std::uint64_t table_count = 0;
    std::uint64_t total_rows_approx = 0;
    std::vector<OverviewTable> tables;
};

// Lists and descriptions of the open connection's entry ("Conexión no
// encontrada" for an id that is not open). A table that does not exist
// gives empty lists.
util::Result<std::vector<std::string>> list_tables(std::string_view connection_id,
                                                   std::string_view database);
util::Result<std::vector<sql::ColumnInfo>> list_columns(const TableRef& table);
util::Result<std::vector<sql::IndexInfo>> list_indexes(const TableRef& table);
util::Result<std::vector<sql::ForeignKeyInfo>> list_foreign_keys(const TableRef& table);
util::Result<std::string> table_ddl(const TableRef& table);
util::Result<TableOptions> table_options(const TableRef& table);

// Sizes. An id that is not open fails with "Conexión no encontrada o no
// activa"; a PostgreSQL connection is reached with the settings of its
// saved record ("Conexión no encontrada" when there is none).
util::Result<TableStats> table_stats(const TableRef& table);
util::Result<DatabaseOverview> database_overview(std::string_view connection_id,
                                                 std::string_view database);

// The records' JSON, keys in their declared order.
util::Json to_json(const TableOptions& options);
util::Json to_json(const TableStats& stats);
util::Json to_json(const OverviewTable& line);
util::Json to_json(const DatabaseOverview& overview);

}  // namespace schema
