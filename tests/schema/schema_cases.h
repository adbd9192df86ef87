#pragma once
// Tables of schema commands and their exact answers, run through
// tessarond-invoke.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/invoke_process.h"

namespace schema_test {

using test_support::InvokeProcess;
using test_support::Json;

struct Case {
    std::string command;
    Json args;
    Json answer;  // {"ok": ...} or {"err": "..."}
};

inline Json ok(Json value) { return Json{{"ok", std::move(value)}}; }
inline Json err(std::string message) { return Json{{"err", std::move(message)}}; }

inline void expect_answers(InvokeProcess& app, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        EXPECT_EQ(app.call(c.command, c.args).dump(), c.answer.dump());
    }
}

// Arguments naming a database, and a table in it.
inline Json db_args(const std::string& id, const std::string& database) {
    return Json{{"connectionId", id}, {"database", database}};
}
inline Json table_args(const std::string& id, const std::string& database,
                       const std::string& table) {
    return Json{{"connectionId", id}, {"database", database}, {"table", table}};
}

// One column as list_columns answers it; the last four empty unless given.
inline Json column(const std::string& name, const std::string& type, bool nullable,
                   const std::string& key, const Json& default_val, const std::string& extra = "",
                   const std::string& comment = "", const Json& charset = nullptr,
                   const Json& collation = nullptr) {
    return Json{{"name", name},
                {"type", type},
                {"nullable", nullable},
                {"key", key},
                {"default_val", default_val},
                {"extra", extra},
                {"comment", comment},
                {"charset", charset},
                {"collation", collation}};
}

// Every command on an id: the four lists, the DDL and the options look the
// open entry up; the sizes say that no open connection serves them.
inline std::vector<Case> not_open_cases(const std::string& id) {
    const Json table = table_args(id, "d", "t");
    const Json missing = err("Conexión no encontrada");
    const Json not_active = err("Conexión no encontrada o no activa");
    return {
        {"list_tables", db_args(id, "d"), missing},
        {"list_columns", table, missing},
        {"list_indexes", table, missing},
        {"list_foreign_keys", table, missing},
        {"get_table_ddl", table, missing},
        {"get_table_options", table, missing},
        {"get_table_stats", table, not_active},
        {"get_database_overview", db_args(id, "d"), not_active},
    };
}

// The saved-connections file of a data folder, read and written by hand.
inline std::filesystem::path connections_file(const std::string& config_home) {
    return std::filesystem::path(config_home) / "TessarondSQL/connections.json";
}

inline Json read_connections(const std::string& config_home) {
    std::ifstream in(connections_file(config_home));
    return Json::parse(in);
}

inline void write_connections(const std::string& config_home, const Json& list) {
    std::ofstream(connections_file(config_home)) << list.dump(2);
}

}  // namespace schema_test
