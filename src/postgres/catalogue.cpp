// Catalogue reads of PostgreSQL: databases, tables, columns, sizes, and the
// settings of a saved PostgreSQL connection.

#include <algorithm>

#include "postgres/internal.h"
#include "util/text.h"

namespace postgres {
namespace {

// Template databases and those that refuse connections are left out, as they are not places to
// open and browse.
constexpr const char* kDatabasesQuery =
    "SELECT datname FROM pg_database WHERE datistemplate = false AND datallowconn ORDER BY datname";
// The information schema describes only the database of the connection, so $1 must be the database
// connected to; another name gives no rows. Views are left out by the table type.
constexpr const char* kTablesQuery =
    "SELECT table_name FROM information_schema.tables WHERE table_catalog = $1 AND table_schema = "
    "'public' AND "
    "table_type = 'BASE TABLE' ORDER BY table_name";
// The primary key's columns in key order, from the key's index: a
// constraint name is unique per table only, and the catalogue of indexes
// shows every table to every role, also one that may only read the table.
constexpr const char* kKeyColumnsQuery =
    "SELECT a.attname FROM pg_index i JOIN pg_class c ON c.oid = i.indrelid JOIN pg_namespace n "
    "ON n.oid = c.relnamespace CROSS JOIN LATERAL unnest(i.indkey) WITH ORDINALITY AS k(attnum, "
    "ord) JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = k.attnum WHERE i.indisprimary "
    "AND n.nspname = 'public' AND c.relname = $1 ORDER BY k.ord";
// pg_rows_to_columns reads these cells by position: 0 name, 1 data type, 2 underlying type name, 3
// nullable, 4 default. Change the order here and there together.
constexpr const char* kColumnsQuery =
    "SELECT column_name, data_type, udt_name, is_nullable, column_default FROM "
    "information_schema.columns WHERE "
    "table_catalog = $1 AND table_schema = 'public' AND table_name = $2 ORDER BY ordinal_position";
// The row count is the planner's estimate, so no table is scanned for it; the size includes
// indexes and TOAST data. relkind 'r' admits ordinary tables only, not views or partitioned
// parents.
constexpr const char* kTableStatsQuery =
    "SELECT c.relname, c.reltuples::bigint, pg_total_relation_size(c.oid) FROM pg_class c JOIN "
    "pg_namespace n ON "
    "n.oid = c.relnamespace WHERE n.nspname = 'public' AND c.relkind = 'r' AND c.relname = $1";

// PostgreSQL may report reltuples as -1 for a table not yet vacuumed or analysed. A plain cast
// would turn that into 18446744073709551615; here it becomes 0.
std::uint64_t not_negative(std::int64_t value) {
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

}  // namespace

// Takes the first cell of each row and keeps the row order, which matters for key columns. The
// first cell that cannot be read fails the whole list, so a caller never gets a partial one.
util::Result<std::vector<std::string>> pg_rows_to_strings(const PgRows& rows) {
    std::vector<std::string> texts;
    texts.reserve(rows.rows.size());
    for (std::size_t r = 0; r < rows.rows.size(); ++r) {
        TRY_ASSIGN(std::string text, pg_catalogue_text(rows, r, 0));
        texts.push_back(std::move(text));
    }
    return texts;
}

// Gives exactly one column per row, in row order, or fails as a whole. pg_list_table_columns
// relies on this to pair its result with the same rows by index.
util::Result<std::vector<sql::ColumnInfo>> pg_rows_to_columns(
    const PgRows& rows, const std::vector<std::string>& key_columns) {
    std::vector<sql::ColumnInfo> columns;
    columns.reserve(rows.rows.size());
    for (std::size_t r = 0; r < rows.rows.size(); ++r) {
        sql::ColumnInfo column;
        TRY_ASSIGN(column.name, pg_catalogue_text(rows, r, 0));
        TRY_ASSIGN(std::string data_type, pg_catalogue_text(rows, r, 1));
        TRY_ASSIGN(std::string udt_name, pg_catalogue_text(rows, r, 2));
        TRY_ASSIGN(std::string is_nullable, pg_catalogue_text(rows, r, 3));
        // For an enum named mood, data_type is only "USER-DEFINED" and udt_name is "mood", so the
        // second is shown. Other types keep the data_type text; an array stays "ARRAY".
        column.type = data_type == "USER-DEFINED" ? udt_name : data_type;
        column.nullable = util::to_lower_ascii(is_nullable) == "yes";
        // Each column of a composite key is marked, so "PRI" on one column does not mean that its
        // values are unique alone.
        column.key =
            std::find(key_columns.begin(), key_columns.end(), column.name) != key_columns.end()
                ? "PRI"
                : "";
        // The default is optional in the rows: with only four cells default_val keeps its initial
        // state. It is taken as the cell stands, without pg_catalogue_text.
        if (rows.rows[r].size() > 4) column.default_val = rows.rows[r][4];
        columns.push_back(std::move(column));
    }
    return columns;
}

// Expects the name, the comment and the unique flag in cells 0 to 2.
util::Result<std::vector<sql::IndexInfo>> pg_rows_to_indexes(const PgRows& rows) {
    std::vector<sql::IndexInfo> indexes;
    indexes.reserve(rows.rows.size());
    for (std::size_t r = 0; r < rows.rows.size(); ++r) {
        sql::IndexInfo index;
        TRY_ASSIGN(index.name, pg_catalogue_text(rows, r, 0));
        TRY_ASSIGN(index.comment, pg_catalogue_text(rows, r, 1));
        TRY_ASSIGN(std::string unique, pg_catalogue_text(rows, r, 2));
        index.index_type = "btree";
        // "t" is PostgreSQL's text form of true; any other text counts as not unique.
        index.unique = unique == "t";
        indexes.push_back(std::move(index));
    }
    return indexes;
}

util::Result<std::vector<std::string>> pg_list_database_names(const PgConfig& config,
                                                              std::string_view database) {
    TRY_ASSIGN(PgClient client, pg_connect(config, database));
    TRY_ASSIGN(PgRows rows, client.query(kDatabasesQuery));
    return pg_rows_to_strings(rows);
}

// The same name selects the connection and fills $1, which keeps the catalogue filter in step with
// the database connected to.
util::Result<std::vector<std::string>> pg_list_tables(const PgConfig& config,
                                                      std::string_view database) {
    TRY_ASSIGN(PgClient client, pg_connect(config, database));
    TRY_ASSIGN(PgRows rows, client.query(kTablesQuery, {std::string(database)}));
    return pg_rows_to_strings(rows);
}

// Reads the key columns first, then the columns, over one connection. A table without a primary
// key gives an empty key list and no marks; an unknown table gives an empty result, not an error.
util::Result<std::vector<PgTableColumn>> pg_list_table_columns(const PgConfig& config,
                                                               std::string_view database,
                                                               std::string_view table) {
    TRY_ASSIGN(PgClient client, pg_connect(config, database));
    TRY_ASSIGN(PgRows key_rows, client.query(kKeyColumnsQuery, {std::string(table)}));
    TRY_ASSIGN(std::vector<std::string> key_columns, pg_rows_to_strings(key_rows));
    TRY_ASSIGN(PgRows rows,
               client.query(kColumnsQuery, {std::string(database), std::string(table)}));
    TRY_ASSIGN(std::vector<sql::ColumnInfo> infos, pg_rows_to_columns(rows, key_columns));
    std::vector<PgTableColumn> columns;
    columns.reserve(infos.size());
    for (std::size_t r = 0; r < infos.size(); ++r) {
        // Read again from the row because pg_rows_to_columns puts the underlying name in the type
        // only for user-defined types: an integer column has type "integer" here and udt_name
        // "int4".
        TRY_ASSIGN(std::string udt_name, pg_catalogue_text(rows, r, 2));
        columns.push_back(PgTableColumn{std::move(infos[r]), std::move(udt_name)});
    }
    return columns;
}

util::Result<std::vector<sql::ColumnInfo>> pg_list_columns(const PgConfig& config,
                                                           std::string_view database,
                                                           std::string_view table) {
    // Shares the reading with pg_list_table_columns, so both report the same columns, and drops
    // the underlying type names.
    TRY_ASSIGN(std::vector<PgTableColumn> columns, pg_list_table_columns(config, database, table));
    std::vector<sql::ColumnInfo> infos;
    infos.reserve(columns.size());
    for (PgTableColumn& column : columns) infos.push_back(std::move(column.info));
    return infos;
}

util::Result<sql::TableSizeStats> pg_table_stats(const PgConfig& config, std::string_view database,
                                                 std::string_view table) {
    TRY_ASSIGN(PgClient client, pg_connect(config, database));
    TRY_ASSIGN(PgRows rows, client.query(kTableStatsQuery, {std::string(table)}));
    // An aggregate-free query gives no row for an unknown name, and also for a view, so both end
    // here.
    if (rows.rows.empty()) return util::fail("Tabla no encontrada");
    sql::TableSizeStats stats;
    TRY_ASSIGN(stats.name, pg_catalogue_text(rows, 0, 0));
    TRY_ASSIGN(std::int64_t estimate, pg_catalogue_int(rows, 0, 1));
    TRY_ASSIGN(std::int64_t bytes, pg_catalogue_int(rows, 0, 2));
    stats.database = std::string(database);
    stats.rows = not_negative(estimate);
    stats.total_bytes = not_negative(bytes);
    return stats;
}

}  // namespace postgres
