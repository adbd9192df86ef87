// The schema answers of PostgreSQL, on a pooled client of the named
// database; only the schema "public" is read. The lists and descriptions use
// the open entry's settings; the sizes use the saved record's, so that a
// record edited while open is sized as saved.

#include <utility>

#include "postgres/postgres.h"
#include "schema/engine.h"

namespace schema {
namespace {

using postgres::pg_catalogue_int;
using postgres::pg_catalogue_text;
using postgres::PgClient;
using postgres::PgRows;

// Whether an index is unique is the catalogue's word, not a reading of its
// definition (whose name or predicate may hold the word UNIQUE).
constexpr const char* kIndexesQuery =
    "SELECT i.indexname, i.indexdef, x.indisunique FROM pg_indexes i "
    "JOIN pg_namespace n ON n.nspname = i.schemaname "
    "JOIN pg_class c ON c.relname = i.indexname AND c.relnamespace = n.oid "
    "JOIN pg_index x ON x.indexrelid = c.oid "
    "WHERE i.schemaname = 'public' AND i.tablename = $1 ORDER BY i.indexname";

// The key's column pairs from the constraint itself: the two key arrays
// unnested side by side keep each column with its own parent column, and
// the constraint catalogue shows every key to a role that may only read the
// table (or does not own the parent).
constexpr const char* kForeignKeysQuery =
    "SELECT c.conname, a.attname, cf.relname, af.attname, "
    "CASE c.confupdtype WHEN 'a' THEN 'NO ACTION' WHEN 'r' THEN 'RESTRICT' WHEN 'c' THEN 'CASCADE' "
    "WHEN 'n' THEN 'SET NULL' WHEN 'd' THEN 'SET DEFAULT' END, "
    "CASE c.confdeltype WHEN 'a' THEN 'NO ACTION' WHEN 'r' THEN 'RESTRICT' WHEN 'c' THEN 'CASCADE' "
    "WHEN 'n' THEN 'SET NULL' WHEN 'd' THEN 'SET DEFAULT' END "
    "FROM pg_constraint c "
    "JOIN pg_class cl ON cl.oid = c.conrelid "
    "JOIN pg_namespace n ON n.oid = cl.relnamespace "
    "JOIN pg_class cf ON cf.oid = c.confrelid "
    "CROSS JOIN LATERAL unnest(c.conkey, c.confkey) WITH ORDINALITY AS k(attnum, fattnum, ord) "
    "JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = k.attnum "
    "JOIN pg_attribute af ON af.attrelid = c.confrelid AND af.attnum = k.fattnum "
    "WHERE c.contype = 'f' AND n.nspname = 'public' AND cl.relname = $1 "
    "ORDER BY c.conname, k.ord";

// Every listed table of the database with its figures in one round trip. A
// listed table without an ordinary table of that name in "public" (a
// partitioned table) has no figures.
constexpr const char* kOverviewQuery =
    "SELECT t.table_name, c.reltuples::bigint, pg_total_relation_size(c.oid) "
    "FROM information_schema.tables t "
    "LEFT JOIN (pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace AND n.nspname = "
    "'public') ON c.relname = t.table_name AND c.relkind = 'r' "
    "WHERE t.table_catalog = $1 AND t.table_schema = 'public' AND t.table_type = 'BASE TABLE' "
    "ORDER BY t.table_name";

// A signed figure as a size or a count: negative (a table never analysed
// estimates -1 rows) counts as 0.
util::Result<std::uint64_t> count_at(const PgRows& rows, std::size_t row, std::size_t column) {
    TRY_ASSIGN(std::int64_t value, pg_catalogue_int(rows, row, column));
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// A name between double quotes, inner double quotes doubled.
std::string quote_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The type a CREATE statement can take back: an array is written as its
// element type with "[]" ("_int4" is "int4[]"), not as "ARRAY".
std::string ddl_type(const postgres::PgTableColumn& column) {
    if (column.info.type != "ARRAY") return column.info.type;
    std::string_view element = column.udt_name;
    if (element.starts_with('_')) element.remove_prefix(1);
    return std::string(element) + "[]";
}

util::Result<std::vector<std::string>> list_tables(const db::RegistryEntry& entry,
                                                   std::string_view database) {
    return postgres::pg_list_tables(entry.postgres(), database);
}

util::Result<std::vector<sql::ColumnInfo>> list_columns(const db::RegistryEntry& entry,
                                                        const TableRef& table) {
    return postgres::pg_list_columns(entry.postgres(), table.database, table.table);
}

util::Result<std::vector<sql::IndexInfo>> list_indexes(const db::RegistryEntry& entry,
                                                       const TableRef& table) {
    TRY_ASSIGN(PgClient client, postgres::pg_connect(entry.postgres(), table.database));
    TRY_ASSIGN(PgRows rows, client.query(kIndexesQuery, {table.table}));
    return postgres::pg_rows_to_indexes(rows);
}

util::Result<std::vector<sql::ForeignKeyInfo>> list_foreign_keys(const db::RegistryEntry& entry,
                                                                 const TableRef& table) {
    TRY_ASSIGN(PgClient client, postgres::pg_connect(entry.postgres(), table.database));
    TRY_ASSIGN(PgRows rows, client.query(kForeignKeysQuery, {table.table}));
    std::vector<ForeignKeyPart> parts;
    parts.reserve(rows.rows.size());
    for (std::size_t r = 0; r < rows.rows.size(); ++r) {
        ForeignKeyPart part;
        TRY_ASSIGN(part.name, pg_catalogue_text(rows, r, 0));
        TRY_ASSIGN(part.column, pg_catalogue_text(rows, r, 1));
        TRY_ASSIGN(part.referenced_table, pg_catalogue_text(rows, r, 2));
        TRY_ASSIGN(part.referenced_column, pg_catalogue_text(rows, r, 3));
        TRY_ASSIGN(part.on_update, pg_catalogue_text(rows, r, 4));
        TRY_ASSIGN(part.on_delete, pg_catalogue_text(rows, r, 5));
        parts.push_back(std::move(part));
    }
    return group_foreign_keys(std::move(parts));
}

// A plain CREATE TABLE from the column list: names, types, NOT NULL and
// defaults; keys, constraints and indexes are not part of it.
util::Result<std::string> table_ddl(const db::RegistryEntry& entry, const TableRef& table) {
    TRY_ASSIGN(std::vector<postgres::PgTableColumn> columns,
               postgres::pg_list_table_columns(entry.postgres(), table.database, table.table));
    if (columns.empty()) return util::fail("Tabla no encontrada");
    std::string ddl = "CREATE TABLE public." + quote_name(table.table) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const sql::ColumnInfo& column = columns[i].info;
        ddl += "\n  " + quote_name(column.name) + " " + ddl_type(columns[i]);
        if (!column.nullable) ddl += " NOT NULL";
        if (column.default_val) ddl += " DEFAULT " + *column.default_val;
        if (i + 1 < columns.size()) ddl += ",";
    }
    ddl += "\n);";
    return ddl;
}

util::Result<TableOptions> table_options(const db::RegistryEntry&, const TableRef&) {
    // Fixed: the table is not looked up.
    TableOptions options;
    options.engine = "PostgreSQL";
    options.charset = "UTF8";
    return options;
}

util::Result<TableStats> table_stats(const db::RegistryEntry&, const TableRef& table) {
    TRY_ASSIGN(postgres::PgConfig config, db::stored_pg_config(table.connection_id));
    TRY_ASSIGN(sql::TableSizeStats size,
               postgres::pg_table_stats(config, table.database, table.table));
    TableStats stats;
    stats.name = std::move(size.name);
    stats.database = table.database;
    stats.engine = "PostgreSQL";
    stats.rows = size.rows;
    stats.data_bytes = size.total_bytes;
    stats.total_bytes = size.total_bytes;
    return stats;
}

util::Result<DatabaseOverview> database_overview(const db::RegistryEntry&,
                                                 std::string_view connection_id,
                                                 std::string_view database) {
    TRY_ASSIGN(postgres::PgConfig config, db::stored_pg_config(connection_id));
    TRY_ASSIGN(PgClient client, postgres::pg_connect(config, database));
    TRY_ASSIGN(PgRows rows, client.query(kOverviewQuery, {std::string(database)}));
    DatabaseOverview overview;
    overview.database = std::string(database);
    overview.charset = "UTF8";
    // Counted also when its figures are missing and it is not shown.
    overview.table_count = rows.rows.size();
    for (std::size_t r = 0; r < rows.rows.size(); ++r) {
        if (!rows.rows[r][1] || !rows.rows[r][2]) continue;
        OverviewTable line;
        TRY_ASSIGN(line.name, pg_catalogue_text(rows, r, 0));
        line.engine = "PostgreSQL";
        TRY_ASSIGN(line.rows, count_at(rows, r, 1));
        TRY_ASSIGN(line.data_bytes, count_at(rows, r, 2));
        line.total_bytes = line.data_bytes;
        overview.size_bytes += line.total_bytes;
        overview.total_rows_approx += line.rows;
        overview.tables.push_back(std::move(line));
    }
    overview.data_bytes = overview.size_bytes;
    return overview;
}

}  // namespace

const SchemaEngine kPostgresSchema{list_tables, list_columns,  list_indexes, list_foreign_keys,
                                   table_ddl,   table_options, table_stats,  database_overview};

}  // namespace schema
