#pragma once
// MySQL/MariaDB through a client library loaded at run time: nothing of it is
// linked into the program. Each connection names its library by an id of the
// catalogue; the library is found in the program's own folders, loaded once
// per file, and its entry points serve every client connection made with it.
//
// A MysqlTarget holds settings only. Every operation opens its own client
// connection (MysqlConnection), uses it on one thread and closes it when it
// ends. Everything here except the catalogue helpers blocks: callers run it
// on the blocking pool. Texts of the client library and the server reach the
// user unchanged.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sql/query_result.h"
#include "sql/script_error.h"
#include "sql/split.h"
#include "sql/statement_reader.h"
#include "sql/stop_signal.h"
#include "util/result.h"

struct st_mysql;  // the client library's MYSQL handle

namespace mysql_driver {

// ---------------------------------------------------------------------------
// Catalogue and loader

struct MysqlClientLib {
    std::string_view id;
    std::string_view label;  // shown to the user
    std::string_view file;   // file name looked for in the library folders
};

// The three known libraries in their fixed order; the first is the default.
std::span<const MysqlClientLib> mysql_client_libraries();

// Any stored or received id as one of the catalogue's ids ("libmariadb" when
// absent or not recognised).
std::string normalize_mysql_client_lib(std::optional<std::string_view> id);

// Registers the folders where the client library may lie: the program's
// resource folder (<program folder>/resources) and the program's own folder.
// Never fails; writes one line to stderr when the default library is in none
// of them.
void init_runtime_paths();

// The first library file of the id in the registered folders and the
// program's own folders, or nothing. Looks at the file system on every call.
std::optional<std::filesystem::path> find_mysql_client_library(std::string_view id);

struct ClientLibraryInfo {
    std::string id;
    std::string label;
    bool available = false;  // the library's file was found (not loaded)
};

// One entry per catalogue library, in catalogue order. Never loads a library.
std::vector<ClientLibraryInfo> list_mysql_client_libraries();

// One loaded client library: its file, the module and its entry points.
// Immutable; shared by every target and connection that uses it. A library
// once loaded stays loaded until the process ends.
struct MysqlClientApi;
using MysqlClientApiRef = std::shared_ptr<const MysqlClientApi>;

// Finds and loads the library of the id, once per file. Errors:
// "No se encontró {file} (librería cliente MySQL)", "No se pudo cargar {path}: {why}",
// "Símbolo {name}: {why}".
util::Result<MysqlClientApiRef> load_mysql_client_api(std::string_view id);

// The file the library was loaded from.
const std::filesystem::path& client_api_path(const MysqlClientApi& api);

// ---------------------------------------------------------------------------
// Connections

struct MysqlConnectOptions {
    std::string host;  // trimmed; "" and "localhost" become "127.0.0.1"
    std::uint16_t port = 3306;
    std::string user;
    std::string password;
    std::string client_lib;               // a catalogue id
    std::optional<std::string> database;  // the default database; never empty
};

// The settings of an open MySQL/MariaDB connection with its loaded library.
// It holds no server connection.
struct MysqlTarget {
    MysqlConnectOptions options;
    MysqlClientApiRef api;
};

MysqlConnectOptions mysql_connect_options(std::string_view host, std::uint16_t port,
                                          std::string_view user, std::string_view password,
                                          std::optional<std::string_view> database,
                                          std::optional<std::string_view> client_lib);

// Loads the library, builds the target and checks that the server accepts
// the settings. Nothing is retried.
util::Result<std::shared_ptr<const MysqlTarget>> connect_mysql(
    std::string_view host, std::uint16_t port, std::string_view user, std::string_view password,
    std::optional<std::string_view> database, std::optional<std::string_view> client_lib);

// One open client connection, used by one operation on one thread; closed
// (mysql_close) when it ends. It keeps its library loaded.
class MysqlConnection {
public:
    MysqlConnection(MysqlClientApiRef api, st_mysql* handle);
    MysqlConnection(MysqlConnection&& other) noexcept;
    MysqlConnection& operator=(MysqlConnection&& other) noexcept;
    MysqlConnection(const MysqlConnection&) = delete;
    MysqlConnection& operator=(const MysqlConnection&) = delete;
    ~MysqlConnection();

    const MysqlClientApi& api() const { return *api_; }
    st_mysql* handle() const { return handle_; }

    // mysql_errno and mysql_affected_rows of the handle.
    unsigned error_number() const;
    std::uint64_t affected_rows() const;

private:
    MysqlClientApiRef api_;
    st_mysql* handle_ = nullptr;
};

// Opens a client connection with the target's settings: character set
// utf8mb4, one statement per call, the default database when there is one.
// The session reads backslash escapes in literals whatever the server's
// sql_mode says, because every literal the program writes relies on them.
util::Result<MysqlConnection> mysql_connect(const MysqlTarget& target);

// Connects, runs "SELECT 1", closes.
util::Status mysql_ping(const MysqlTarget& target);

// Sends one statement and leaves its results pending.
util::Status mysql_exec(MysqlConnection& connection, std::string_view sql);

// A cell: SQL NULL, or exactly the bytes the library gave (not always UTF-8).
using MysqlValue = std::optional<std::string>;

struct MysqlRow {
    std::vector<MysqlValue> cells;  // as many as the result set has columns
    std::shared_ptr<const std::vector<std::string>> columns;  // shared by the set
};

// Sends one statement and reads the rows of every result set it produced, in
// order, into one list.
util::Result<std::vector<MysqlRow>> mysql_query_rows(MysqlConnection& connection,
                                                     std::string_view sql);

// Reads and discards every pending result.
util::Status mysql_drain_results(MysqlConnection& connection);

// The library's error text of the handle ("Error MySQL desconocido" when it
// has none), as UTF-8.
std::string mysql_last_error(const MysqlConnection& connection);

// NULL gives nothing; bytes give UTF-8 text, invalid sequences as U+FFFD.
std::optional<std::string> mysql_value_to_text(const MysqlValue& value);
std::optional<std::string> mysql_row_opt_string(const MysqlRow& row, std::size_t index);
// The cell as a decimal number 0..2^64-1; anything else (negative, NULL,
// blanks, out of range, missing column) gives 0.
std::uint64_t mysql_row_int(const MysqlRow& row, std::size_t index);

// ---------------------------------------------------------------------------
// Jobs of the query tools

// Runs statements on their own client connection: USE of the database when
// one is given and not empty, then each statement in turn; the first failure
// ends the run and names its statement. Row statements run under the
// server's execution-time limit when a time-out above zero is given. While
// the job holds its connection, `stop` (may be null) can stop the running
// statement on the server (KILL QUERY from a second connection). The
// statements are counted first, then read and run one at a time as they
// come: none is cut or joined again, and none is held once it has run.
sql::ScriptResult<sql::QueryResult> mysql_execute_statements(
    const MysqlTarget& target, std::optional<std::uint64_t> timeout_sec,
    sql::StatementStream& statements, std::optional<std::string_view> database,
    const std::shared_ptr<sql::StopSignal>& stop = nullptr);

// mysql_execute_statements of the script's statements, as the MySQL
// splitter cuts them.
sql::ScriptResult<sql::QueryResult> mysql_execute_script(
    const MysqlTarget& target, std::optional<std::uint64_t> timeout_sec, std::string_view script,
    std::optional<std::string_view> database,
    const std::shared_ptr<sql::StopSignal>& stop = nullptr);

// "SHOW DATABASES" on its own client connection: the first column of every row.
util::Result<std::vector<std::string>> mysql_list_databases(const MysqlTarget& target);

}  // namespace mysql_driver
