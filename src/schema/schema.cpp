// The engine-independent road of the schema calls: one look-up of the id in
// the registry, then the table of the entry's engine. The look-up is made
// once, so the entry a call works on is the one whose engine chose the table.
#include "schema/schema.h"

#include <map>
#include <utility>

#include "db/registry.h"
#include "schema/engine.h"

namespace schema {
namespace {

// The tables are constants with static lifetime, so the reference stays valid after the call.
const SchemaEngine& engine_of(db::Engine engine) {
    switch (engine) {
        case db::Engine::Postgres:
            return kPostgresSchema;
        case db::Engine::Sqlite:
            return kSqliteSchema;
        case db::Engine::MySql:
            break;
    }
    // Standing after the switch, this return serves MySql and also any value without a case of its
    // own, so the function always has a table to give.
    return kMysqlSchema;
}

// The size screens say so when the connection is not (or no longer) open.
util::Result<db::RegistryEntry> open_entry_for_sizes(std::string_view connection_id) {
    // Whatever the look-up's failure says, it is replaced by the one text below; the other calls
    // pass the registry's own error on.
    auto entry = db::get_connection(connection_id);
    if (!entry) return util::fail("Conexión no encontrada o no activa");
    return entry;
}

}  // namespace

// Parts of one constraint need not be adjacent, since the map gathers them by name, but their
// relative order is kept as the order of the key's columns. No parts give an empty list.
std::vector<sql::ForeignKeyInfo> group_foreign_keys(std::vector<ForeignKeyPart> parts) {
    // std::string compares as unsigned bytes: "Zeta" before "alpha".
    std::map<std::string, sql::ForeignKeyInfo> keys;
    for (ForeignKeyPart& part : parts) {
        // try_emplace leaves an existing entry alone and says whether it made a new one, so
        // `created` is true only for a constraint's first part.
        auto [it, created] = keys.try_emplace(part.name);
        sql::ForeignKeyInfo& key = it->second;
        if (created) {
            key.name = part.name;
            key.referenced_table = std::move(part.referenced_table);
            key.on_update = std::move(part.on_update);
            key.on_delete = std::move(part.on_delete);
        }
        // Both lists grow together, so position i in one belongs to position i in the other: parts
        // a->x and b->y give columns [a, b] and referenced columns [x, y].
        key.columns.push_back(std::move(part.column));
        key.referenced_columns.push_back(std::move(part.referenced_column));
    }
    std::vector<sql::ForeignKeyInfo> grouped;
    grouped.reserve(keys.size());
    // Walking the map yields the names in order, so no sort is needed. The records are moved out,
    // and the map is not read again.
    for (auto& [name, key] : keys) grouped.push_back(std::move(key));
    return grouped;
}

util::Result<std::vector<std::string>> list_tables(std::string_view connection_id,
                                                   std::string_view database) {
    // A failed look-up returns from here with the registry's error, before any engine is called.
    // The entry is a local that lasts until the engine's function returns.
    TRY_ASSIGN(db::RegistryEntry entry, db::get_connection(connection_id));
    return engine_of(entry.engine).list_tables(entry, database);
}

util::Result<std::vector<sql::ColumnInfo>> list_columns(const TableRef& table) {
    TRY_ASSIGN(db::RegistryEntry entry, db::get_connection(table.connection_id));
    return engine_of(entry.engine).list_columns(entry, table);
}

util::Result<std::vector<sql::IndexInfo>> list_indexes(const TableRef& table) {
    TRY_ASSIGN(db::RegistryEntry entry, db::get_connection(table.connection_id));
    return engine_of(entry.engine).list_indexes(entry, table);
}

util::Result<std::vector<sql::ForeignKeyInfo>> list_foreign_keys(const TableRef& table) {
    TRY_ASSIGN(db::RegistryEntry entry, db::get_connection(table.connection_id));
    return engine_of(entry.engine).list_foreign_keys(entry, table);
}

util::Result<std::string> table_ddl(const TableRef& table) {
    TRY_ASSIGN(db::RegistryEntry entry, db::get_connection(table.connection_id));
    return engine_of(entry.engine).table_ddl(entry, table);
}

util::Result<TableOptions> table_options(const TableRef& table) {
    TRY_ASSIGN(db::RegistryEntry entry, db::get_connection(table.connection_id));
    return engine_of(entry.engine).table_options(entry, table);
}

util::Result<TableStats> table_stats(const TableRef& table) {
    // This call and database_overview look the id up through the helper, which is what gives them
    // their own message for a closed connection.
    TRY_ASSIGN(db::RegistryEntry entry, open_entry_for_sizes(table.connection_id));
    return engine_of(entry.engine).table_stats(entry, table);
}

util::Result<DatabaseOverview> database_overview(std::string_view connection_id,
                                                 std::string_view database) {
    TRY_ASSIGN(db::RegistryEntry entry, open_entry_for_sizes(connection_id));
    // The id travels separately because there is no TableRef here to carry it, as there is in
    // table_stats.
    return engine_of(entry.engine).database_overview(entry, connection_id, database);
}

// These keys are in snake_case, while the statistics and the overview use camelCase; readers of
// the JSON depend on each spelling.
util::Json to_json(const TableOptions& options) {
    util::Json j = util::Json::object();
    j["engine"] = options.engine;
    j["collation"] = options.collation;
    j["charset"] = options.charset;
    j["comment"] = options.comment;
    // An absent value is written as null, so the key is present either way and a reader can tell
    // "none" from 0.
    j["auto_increment"] = util::json_or_null(options.auto_increment);
    j["row_format"] = options.row_format;
    j["create_options"] = options.create_options;
    return j;
}

// Copies the figures as they stand: the total is the one the engine filled in, not a sum made
// here.
util::Json to_json(const TableStats& stats) {
    util::Json j = util::Json::object();
    j["name"] = stats.name;
    j["database"] = stats.database;
    j["engine"] = stats.engine;
    j["rows"] = stats.rows;
    j["dataBytes"] = stats.data_bytes;
    j["indexBytes"] = stats.index_bytes;
    j["totalBytes"] = stats.total_bytes;
    j["collation"] = stats.collation;
    j["comment"] = stats.comment;
    j["autoIncrement"] = util::json_or_null(stats.auto_increment);
    // The times are optional texts, passed on in the engine's own format, or null when it gave
    // none.
    j["createTime"] = util::json_or_null(stats.create_time);
    j["updateTime"] = util::json_or_null(stats.update_time);
    return j;
}

// One line of the overview's table list; it has no database key, because the enclosing object
// names it once for all lines.
util::Json to_json(const OverviewTable& line) {
    util::Json j = util::Json::object();
    j["name"] = line.name;
    j["engine"] = line.engine;
    j["rows"] = line.rows;
    j["dataBytes"] = line.data_bytes;
    j["indexBytes"] = line.index_bytes;
    j["totalBytes"] = line.total_bytes;
    j["collation"] = line.collation;
    j["comment"] = line.comment;
    return j;
}

util::Json to_json(const DatabaseOverview& overview) {
    util::Json tables = util::Json::array();
    // The overload for OverviewTable writes each element, and the order of the record's list is
    // kept. An overview without tables gives an empty array, not null.
    for (const OverviewTable& line : overview.tables) tables.push_back(to_json(line));
    util::Json j = util::Json::object();
    j["database"] = overview.database;
    j["charset"] = overview.charset;
    j["collation"] = overview.collation;
    j["sizeBytes"] = overview.size_bytes;
    j["dataBytes"] = overview.data_bytes;
    j["indexBytes"] = overview.index_bytes;
    // Taken from the record, not counted from the array, so the engine must keep the two in step.
    j["tableCount"] = overview.table_count;
    j["totalRowsApprox"] = overview.total_rows_approx;
    // Moved, not copied, since the list can be long; `tables` is not used after this.
    j["tables"] = std::move(tables);
    return j;
}

}  // namespace schema
