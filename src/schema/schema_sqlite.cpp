// The schema answers of SQLite, through the open entry's handle. A file has
// one database, "main": the database the calls name plays no part.
#include <utility>

#include "schema/engine.h"
#include "sqlite/sqlite.h"
#include "util/text.h"

namespace schema {
namespace {

constexpr const char* kNoDdl = "DDL no disponible para la tabla";

// A name that is not UTF-8 is listed with U+FFFD, so that it hides no other
// table; the commands on such a shown name then say why they cannot.
util::Result<std::vector<std::string>> list_tables(const db::RegistryEntry& entry,
                                                   std::string_view) {
    TRY_ASSIGN(std::vector<std::string> names, sqlite::sqlite_list_tables(entry.sqlite()));
    for (std::string& name : names) name = util::utf8_lossy(name);
    return names;
}

util::Result<std::vector<sql::ColumnInfo>> list_columns(const db::RegistryEntry& entry,
                                                        const TableRef& table) {
    TRY_STATUS(sqlite::sqlite_check_name(entry.sqlite(), table.table));
    return sqlite::sqlite_list_columns(entry.sqlite(), table.table);
}

util::Result<std::vector<sql::IndexInfo>> list_indexes(const db::RegistryEntry& entry,
                                                       const TableRef& table) {
    TRY_STATUS(sqlite::sqlite_check_name(entry.sqlite(), table.table));
    return sqlite::sqlite_list_indexes(entry.sqlite(), table.table);
}

util::Result<std::vector<sql::ForeignKeyInfo>> list_foreign_keys(const db::RegistryEntry& entry,
                                                                 const TableRef& table) {
    TRY_STATUS(sqlite::sqlite_check_name(entry.sqlite(), table.table));
    return sqlite::sqlite_list_foreign_keys(entry.sqlite(), table.table);
}

util::Result<std::string> table_ddl(const db::RegistryEntry& entry, const TableRef& table) {
    TRY_STATUS(sqlite::sqlite_check_name(entry.sqlite(), table.table));
    auto ddl = sqlite::sqlite_table_ddl(entry.sqlite(), table.table);
    // The layer tells a name without a table (a view, a missing name) from a
    // table without a stored statement; the structure tab says the same for
    // both.
    if (!ddl && ddl.error().message() == "Query returned no rows") return util::fail(kNoDdl);
    return ddl;
}

util::Result<TableOptions> table_options(const db::RegistryEntry&, const TableRef&) {
    TableOptions options;
    options.engine = "SQLite";
    return options;
}

TableStats stats_of(sql::TableSizeStats size) {
    TableStats stats;
    stats.name = std::move(size.name);
    stats.database = std::move(size.database);  // "main"
    stats.engine = "SQLite";
    stats.rows = size.rows;
    // Every table reports the size of the whole file.
    stats.data_bytes = size.total_bytes;
    stats.total_bytes = size.total_bytes;
    return stats;
}

util::Result<TableStats> table_stats(const db::RegistryEntry& entry, const TableRef& table) {
    TRY_STATUS(sqlite::sqlite_check_name(entry.sqlite(), table.table));
    TRY_ASSIGN(sql::TableSizeStats size, sqlite::sqlite_table_stats(entry.sqlite(), table.table));
    return stats_of(std::move(size));
}

util::Result<DatabaseOverview> database_overview(const db::RegistryEntry& entry, std::string_view,
                                                 std::string_view database) {
    TRY_ASSIGN(std::vector<std::string> names, sqlite::sqlite_list_tables(entry.sqlite()));
    DatabaseOverview overview;
    overview.database = std::string(database);
    for (const std::string& name : names) {
        // A table whose figures cannot be read is neither shown nor counted.
        auto size = sqlite::sqlite_table_stats(entry.sqlite(), name);
        if (!size) continue;
        OverviewTable line;
        line.name = util::utf8_lossy(name);
        line.engine = "SQLite";
        line.rows = size->rows;
        line.data_bytes = size->total_bytes;
        line.total_bytes = size->total_bytes;
        overview.total_rows_approx += line.rows;
        overview.tables.push_back(std::move(line));
    }
    // The file's size once, not once per table.
    if (!overview.tables.empty()) overview.size_bytes = overview.tables.front().total_bytes;
    overview.data_bytes = overview.size_bytes;
    overview.table_count = overview.tables.size();
    return overview;
}

}  // namespace

const SchemaEngine kSqliteSchema{list_tables, list_columns,  list_indexes, list_foreign_keys,
                                 table_ddl,   table_options, table_stats,  database_overview};

}  // namespace schema
