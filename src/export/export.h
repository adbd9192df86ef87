#pragma once
// The SQL export of a MySQL/MariaDB database: a script that recreates the
// chosen tables, views and rows when any MySQL client runs it, written as a
// .sql file or as the single entry of a .zip archive.
//
// The dump is streamed: rows are read one by one as the server sends them and
// written through a buffer into a temporary file beside the output path,
// which replaces the path only once the dump is complete. Nothing holds a
// table or the dump in memory.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace sql_export {

struct ExportSqlParams {
    std::string connection_id;
    std::string database;
    std::vector<std::string> tables;  // empty: every table of the database
    bool drop_database = false;
    bool create_database = false;
    bool drop_table = false;
    bool create_table = false;
    std::string data_mode;            // none, truncate, insert, insert_ignore, replace
    std::uint32_t max_insert_kb = 0;  // 0: no bound
    std::string output_path;
    std::string output_format;  // "zip", anything else a .sql file
};

// The record reader of ExportSqlParams (object or eleven-element array).
util::Result<ExportSqlParams> read_export_sql_params(const util::Json& value);

struct ExportResult {
    std::string path;
    std::uint64_t bytes_written = 0;    // length of the script, also for a .zip
    std::uint64_t tables_exported = 0;  // length of the export list
};

// Compact JSON, keys path, bytesWritten, tablesExported.
std::string export_result_json(const ExportResult& result);

// The command: checks, table list, the dump job, the output. Blocks.
util::Result<ExportResult> export_sql(const ExportSqlParams& params);

// The output path checks, in their order; answers the path.
util::Result<std::string> check_export_path(std::string_view path, std::string_view format);

}  // namespace sql_export
