#pragma once
// SQLite files: one shared, lock-guarded connection per open file. Every
// operation on a handle holds the connection's lock from its first statement
// to its return (a whole script included), so commands on one connection id
// run one after the other.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sql/catalogue_records.h"
#include "sql/query_result.h"
#include "sql/script_error.h"
#include "sql/statement_reader.h"
#include "sql/stop_signal.h"
#include "util/result.h"

namespace sqlite {

struct SqliteConnection;

// The file's path and the shared connection; the connection closes with the
// last copy of the handle.
struct SqliteHandle {
    std::string path;
    std::shared_ptr<SqliteConnection> connection;
};

// Turns URI file names off for the whole process. Must run before any other
// SQLite call and before threads start (later it has no effect); the program's
// start-up does it, and so must any test binary that uses SQLite directly.
void disable_uri_file_names();

// Opens an existing file read-write (read-only when the system allows no
// more), never creating it: busy time-out 5000 ms, foreign keys enforced.
// "Archivo no encontrado: {path}" when nothing is there.
util::Result<SqliteHandle> sqlite_open(const std::string& path);

util::Result<std::vector<std::string>> sqlite_list_tables(const SqliteHandle& handle);
util::Result<std::vector<sql::ColumnInfo>> sqlite_list_columns(const SqliteHandle& handle,
                                                               const std::string& table);
util::Result<std::vector<sql::IndexInfo>> sqlite_list_indexes(const SqliteHandle& handle,
                                                              const std::string& table);
util::Result<std::vector<sql::ForeignKeyInfo>> sqlite_list_foreign_keys(const SqliteHandle& handle,
                                                                        const std::string& table);
// The table's CREATE statement as stored.
util::Result<std::string> sqlite_table_ddl(const SqliteHandle& handle, const std::string& table);
util::Result<sql::TableSizeStats> sqlite_table_stats(const SqliteHandle& handle,
                                                     const std::string& table);

// Runs a script statement by statement. When `stop` is given, stopping it
// interrupts the running statement (the run then fails with SQLite's
// "interrupted") and no later statement starts.
sql::ScriptResult<sql::QueryResult> sqlite_run_query(
    const SqliteHandle& handle, std::string_view script,
    const std::shared_ptr<sql::StopSignal>& stop = nullptr);

// sqlite_run_query of statements read one at a time: they are counted first,
// and none is held once it has run.
sql::ScriptResult<sql::QueryResult> sqlite_run_statements(
    const SqliteHandle& handle, sql::StatementStream& statements,
    const std::shared_ptr<sql::StopSignal>& stop = nullptr);

util::Status sqlite_ping(const SqliteHandle& handle);

// The user's message for an SQLite error text (locked, cannot open,
// read-only); other texts pass unchanged.
std::string sqlite_error_message(std::string_view text);

}  // namespace sqlite
