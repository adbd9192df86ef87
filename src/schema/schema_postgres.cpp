// The schema answers of PostgreSQL, on a pooled client of the named
// database; only the schema "public" is read. The lists and descriptions use
// the open entry's settings; the sizes use the saved record's, so that a
// record edited while open is sized as saved.

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The table the CREATE statement describes: an ordinary or a partitioned
// table of "public", with its partition key.
constexpr const char* kDdlTableQuery =
    "SELECT c.oid::text, pg_get_partkeydef(c.oid) FROM pg_class c "
    "JOIN pg_namespace n ON n.oid = c.relnamespace "
    "WHERE n.nspname = 'public' AND c.relname = $1 AND c.relkind IN ('r', 'p')";

// Each column as the server writes it back: its type with lengths and
// precisions (a domain, an array or an enum by its name), its collation when
// it is not its type's own, its default or generation expression, whether
// it is an identity, and whether its default draws from a sequence the
// column owns (written as serial, which makes that sequence again).
constexpr const char* kDdlColumnsQuery =
    "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull::text, "
    "pg_get_expr(d.adbin, d.adrelid), a.attgenerated::text, a.attidentity::text, "
    "CASE WHEN a.attcollation <> t.typcollation THEN cn.nspname END, "
    "CASE WHEN a.attcollation <> t.typcollation THEN co.collname END, "
    "EXISTS (SELECT 1 FROM pg_depend dep JOIN pg_class s ON s.oid = dep.objid AND s.relkind = 'S' "
    "WHERE dep.classid = 'pg_class'::regclass AND dep.refclassid = 'pg_class'::regclass "
    "AND dep.refobjid = a.attrelid AND dep.refobjsubid = a.attnum AND dep.deptype = 'a' "
    "AND pg_get_expr(d.adbin, d.adrelid) = 'nextval(' || quote_literal(s.oid::regclass::text) "
    "|| '::regclass)')::text "
    "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
    "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
    "LEFT JOIN pg_collation co ON co.oid = a.attcollation "
    "LEFT JOIN pg_namespace cn ON cn.oid = co.collnamespace "
    "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";

// Keys first, then unique, check, foreign-key and exclusion constraints.
constexpr const char* kDdlConstraintsQuery =
    "SELECT conname, pg_get_constraintdef(oid) FROM pg_constraint "
    "WHERE conrelid = $1::oid AND contype IN ('p', 'u', 'c', 'f', 'x') "
    "ORDER BY CASE contype WHEN 'p' THEN 0 WHEN 'u' THEN 1 WHEN 'c' THEN 2 WHEN 'f' THEN 3 "
    "ELSE 4 END, conname";

// The indexes no constraint makes (a key's index comes with its key).
constexpr const char* kDdlIndexesQuery =
    "SELECT pg_get_indexdef(i.indexrelid) FROM pg_index i "
    "JOIN pg_class ic ON ic.oid = i.indexrelid "
    "WHERE i.indrelid = $1::oid AND NOT EXISTS (SELECT 1 FROM pg_constraint k "
    "WHERE k.conindid = i.indexrelid AND k.conrelid = i.indrelid AND k.contype IN ('p', 'u', 'x')) "
    "ORDER BY ic.relname";

// A cell of a catalogue row that may be null.
std::optional<std::string> cell_at(const PgRows& rows, std::size_t row, std::size_t column) {
    const auto& cells = rows.rows[row];
    if (column >= cells.size()) return std::nullopt;
    return cells[column];
}

// The serial word of an integer type whose default takes a sequence the
// column owns; none for any other type.
std::optional<std::string> serial_word(std::string_view type) {
    if (type == "integer") return "serial";
    if (type == "bigint") return "bigserial";
    if (type == "smallint") return "smallserial";
    return std::nullopt;
}

// One column's line of the CREATE statement, without its indent and comma.
util::Result<std::string> ddl_column(const PgRows& rows, std::size_t r) {
    TRY_ASSIGN(std::string name, pg_catalogue_text(rows, r, 0));
    TRY_ASSIGN(std::string type, pg_catalogue_text(rows, r, 1));
    TRY_ASSIGN(std::string not_null, pg_catalogue_text(rows, r, 2));
    const std::optional<std::string> expression = cell_at(rows, r, 3);
    TRY_ASSIGN(std::string generated, pg_catalogue_text(rows, r, 4));
    TRY_ASSIGN(std::string identity, pg_catalogue_text(rows, r, 5));
    const std::optional<std::string> collation_schema = cell_at(rows, r, 6);
    const std::optional<std::string> collation = cell_at(rows, r, 7);
    TRY_ASSIGN(std::string owned_sequence, pg_catalogue_text(rows, r, 8));

    std::string line = quote_name(name) + " ";
    const std::optional<std::string> serial =
        owned_sequence == "true" ? serial_word(type) : std::nullopt;
    line += serial ? *serial : type;
    if (collation && collation_schema)
        line += " COLLATE " + quote_name(*collation_schema) + "." + quote_name(*collation);
    if (not_null == "true") line += " NOT NULL";
    if (generated == "s" && expression) {
        line += " GENERATED ALWAYS AS (" + *expression + ") STORED";
    } else if (identity == "a") {
        line += " GENERATED ALWAYS AS IDENTITY";
    } else if (identity == "d") {
        line += " GENERATED BY DEFAULT AS IDENTITY";
    } else if (expression && !serial) {
        line += " DEFAULT " + *expression;
    }
    return line;
}

// The CREATE statement that builds the same table in a database holding the
// types and tables it names: every column as the server writes it back, the
// constraints, the partition key, then the table's other indexes, each a
// statement of its own. Triggers, comments and rights are not part of it.
util::Result<std::string> table_ddl(const db::RegistryEntry& entry, const TableRef& table) {
    TRY_ASSIGN(PgClient client, postgres::pg_connect(entry.postgres(), table.database));
    TRY_ASSIGN(PgRows found, client.query(kDdlTableQuery, {table.table}));
    if (found.rows.empty()) return util::fail("Tabla no encontrada");
    TRY_ASSIGN(std::string oid, pg_catalogue_text(found, 0, 0));
    const std::optional<std::string> partition_key = cell_at(found, 0, 1);
    TRY_ASSIGN(PgRows columns, client.query(kDdlColumnsQuery, {oid}));
    TRY_ASSIGN(PgRows constraints, client.query(kDdlConstraintsQuery, {oid}));
    TRY_ASSIGN(PgRows indexes, client.query(kDdlIndexesQuery, {oid}));

    std::vector<std::string> lines;
    for (std::size_t r = 0; r < columns.rows.size(); ++r) {
        TRY_ASSIGN(std::string line, ddl_column(columns, r));
        lines.push_back(std::move(line));
    }
    for (std::size_t r = 0; r < constraints.rows.size(); ++r) {
        TRY_ASSIGN(std::string name, pg_catalogue_text(constraints, r, 0));
        TRY_ASSIGN(std::string definition, pg_catalogue_text(constraints, r, 1));
        lines.push_back("CONSTRAINT " + quote_name(name) + " " + definition);
    }
    std::string ddl = "CREATE TABLE public." + quote_name(table.table) + " (";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ddl += "\n  " + lines[i];
        if (i + 1 < lines.size()) ddl += ",";
    }
    ddl += "\n)";
    if (partition_key) ddl += " PARTITION BY " + *partition_key;
    ddl += ";";
    for (std::size_t r = 0; r < indexes.rows.size(); ++r) {
        TRY_ASSIGN(std::string definition, pg_catalogue_text(indexes, r, 0));
        ddl += "\n" + definition + ";";
    }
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
