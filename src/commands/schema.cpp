// The schema commands: table lists, columns, indexes, foreign keys, the
// CREATE statement, the storage options, a table's statistics and a
// database's overview. Failures answer the schema layer's texts unchanged.

#include "schema/schema.h"

#include <string>
#include <vector>

#include "commands/command.h"

namespace commands {
namespace {

// The arguments shared by the commands that work on one table. fields() ties each JSON argument
// name to its member; the names differ in style (connectionId, connection_id), so renaming a
// member leaves the front end's key as it is.
struct TableArgs {
    std::string connection_id;
    std::string database;
    std::string table;
    static constexpr auto fields() {
        return std::tuple{arg("connectionId", &TableArgs::connection_id),
                          arg("database", &TableArgs::database), arg("table", &TableArgs::table)};
    }
};

// The three strings go in by position, so the order here must match TableRef's: swapping database
// and table would still compile.
schema::TableRef table_of(const TableArgs& args) {
    return schema::TableRef{args.connection_id, args.database, args.table};
}

// Serves any record type that has a to_json; the call is unqualified, so the overload follows from
// Record.
template <typename Record>
std::string list_json(const std::vector<Record>& records) {
    // Starting from an explicit array makes an empty vector answer [] instead of null.
    util::Json list = util::Json::array();
    for (const Record& record : records) list.push_back(to_json(record));
    return json_text(list);
}

// Names are plain strings, which Json takes as a whole vector, so list_json and its to_json are
// not needed.
util::Result<std::string> list_tables(const DatabaseArgs& args) {
    TRY_ASSIGN(std::vector<std::string> names,
               schema::list_tables(args.connection_id, args.database));
    return json_text(util::Json(names));
}

util::Result<std::string> list_columns(const TableArgs& args) {
    TRY_ASSIGN(std::vector<sql::ColumnInfo> columns, schema::list_columns(table_of(args)));
    return list_json(columns);
}

util::Result<std::string> list_indexes(const TableArgs& args) {
    TRY_ASSIGN(std::vector<sql::IndexInfo> indexes, schema::list_indexes(table_of(args)));
    return list_json(indexes);
}

util::Result<std::string> list_foreign_keys(const TableArgs& args) {
    TRY_ASSIGN(std::vector<sql::ForeignKeyInfo> keys, schema::list_foreign_keys(table_of(args)));
    return list_json(keys);
}

// The statement is wrapped as a JSON string, which escapes its quotes and line breaks; returned
// bare, it would not be valid JSON.
util::Result<std::string> get_table_ddl(const TableArgs& args) {
    TRY_ASSIGN(std::string ddl, schema::table_ddl(table_of(args)));
    return json_text(util::Json(ddl));
}

// Answers a single object, so schema::to_json is called directly instead of through list_json.
util::Result<std::string> get_table_options(const TableArgs& args) {
    TRY_ASSIGN(schema::TableOptions options, schema::table_options(table_of(args)));
    return json_text(schema::to_json(options));
}

util::Result<std::string> get_table_stats(const TableArgs& args) {
    TRY_ASSIGN(schema::TableStats stats, schema::table_stats(table_of(args)));
    return json_text(schema::to_json(stats));
}

util::Result<std::string> get_database_overview(const DatabaseArgs& args) {
    TRY_ASSIGN(schema::DatabaseOverview overview,
               schema::database_overview(args.connection_id, args.database));
    return json_text(schema::to_json(overview));
}

}  // namespace

// Pairs each command name with its handler. The name is what a caller asks for, so changing one
// breaks that caller even though everything still compiles.
std::span<const Binding> schema_handlers() {
    // static because the returned span only points at the array: a local one would be gone once
    // the function returns.
    static const Binding kSchemaHandlers[] = {
        bind_command("list_tables", list_tables),
        bind_command("list_columns", list_columns),
        bind_command("list_indexes", list_indexes),
        bind_command("list_foreign_keys", list_foreign_keys),
        bind_command("get_table_ddl", get_table_ddl),
        bind_command("get_table_options", get_table_options),
        bind_command("get_table_stats", get_table_stats),
        bind_command("get_database_overview", get_database_overview),
    };
    return kSchemaHandlers;
}

}  // namespace commands
