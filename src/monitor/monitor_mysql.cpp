// The MySQL/MariaDB snapshot: one client connection of its own, opened for
// the snapshot and closed when it ends, on every path. Any failing step
// ends the snapshot with the client library's or the server's text.
#include <fmt/format.h>

#include "monitor/engine.h"
#include "monitor/rules.h"

namespace monitor {
namespace {

using mysql_driver::MysqlConnection;
using mysql_driver::MysqlRow;

// Takes one MySQL snapshot over a connection opened for it: selects the requested database if
// there is one, loads global status and variables into name-to-value maps, lists the sessions and
// measures the database. The maps feed the metrics, and the status map is used again with the
// process list to build the query queue, so both must be read before that step. kMysqlMonitor
// makes the whole path reachable from outside through one function.
constexpr const char* kVariablesQuery =
    "SHOW GLOBAL VARIABLES WHERE Variable_name IN "
    "('max_connections','version','version_comment','max_used_connections')";

// Inside backticks the backtick is the character that must be doubled; a backslash is plain there.
// A name a`b comes out as `a``b`.
std::string backtick_quoted(std::string_view name) {
    std::string out = "`";
    for (char c : name) {
        if (c == '`') out.push_back('`');
        out.push_back(c);
    }
    out.push_back('`');
    return out;
}

// A string literal for a session that reads backslash escapes (every
// connection of the driver does).
std::string string_literal(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // it's becomes 'it\'s'. The backslash needs its own escape too: a name ending in one would
        // otherwise turn the closing quote into text.
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// Flattens a column without a value to "". Where the difference matters, as for a session's db and
// info, the optional is read directly instead.
std::string text_or_empty(const MysqlRow& row, std::size_t index) {
    return mysql_driver::mysql_row_opt_string(row, index).value_or("");
}

// Name (column 0) to value (column 1) of a SHOW ... STATUS/VARIABLES.
util::Result<StatusMap> read_name_values(MysqlConnection& connection, std::string_view sql) {
    TRY_ASSIGN(std::vector<MysqlRow> rows, mysql_driver::mysql_query_rows(connection, sql));
    StatusMap values;
    // A name that comes twice keeps its last value.
    for (const MysqlRow& row : rows) values[text_or_empty(row, 0)] = text_or_empty(row, 1);
    return values;
}

util::Result<std::vector<MonitorProcess>> mysql_list_processes(MysqlConnection& connection) {
    TRY_ASSIGN(std::vector<MysqlRow> rows,
               mysql_driver::mysql_query_rows(connection, "SHOW FULL PROCESSLIST"));
    std::vector<MonitorProcess> processes = mysql_rows_to_processes(rows);
    sort_processes(processes);
    return processes;
}

util::Result<std::optional<DatabaseSize>> database_size(MysqlConnection& connection,
                                                        std::string_view database) {
    // COUNT(*) counts every row of the schema in information_schema.tables,
    // views included.
    const std::string sql = fmt::format(
        "SELECT COALESCE(SUM(data_length + index_length), 0), COUNT(*), "
        "COALESCE(SUM(table_rows), 0) FROM information_schema.tables WHERE table_schema = {}",
        string_literal(database));
    TRY_ASSIGN(std::vector<MysqlRow> rows, mysql_driver::mysql_query_rows(connection, sql));
    // An aggregate without GROUP BY answers with one row even for a schema without tables, which
    // gives 0, 0, 0. This check guards the reads of rows[0] below.
    if (rows.empty()) return std::nullopt;
    return DatabaseSize{
        .name = std::string(database),
        .size_bytes = mysql_driver::mysql_row_int(rows[0], 0),
        .table_count = mysql_driver::mysql_row_int(rows[0], 1),
        .total_rows_approx = mysql_driver::mysql_row_int(rows[0], 2),
    };
}

util::Result<MonitorSnapshot> mysql_monitor_snapshot(const mysql_driver::MysqlTarget& target,
                                                     std::optional<std::string_view> database) {
    TRY_ASSIGN(MysqlConnection connection, mysql_driver::mysql_connect(target));
    if (database) {
        // Comes first so that an unknown database fails the snapshot here; the size query alone
        // would report it as an empty one with zeros.
        TRY_STATUS(mysql_driver::mysql_exec(connection, "USE " + backtick_quoted(*database)));
        // The protocol takes no new command while a result is still pending, so the rest of the
        // USE answer is read off before the next query.
        TRY_STATUS(mysql_driver::mysql_drain_results(connection));
    }

    TRY_ASSIGN(std::vector<MysqlRow> version_rows,
               mysql_driver::mysql_query_rows(connection, "SELECT VERSION()"));
    std::optional<std::string> version;
    if (!version_rows.empty()) version = mysql_driver::mysql_row_opt_string(version_rows[0], 0);

    TRY_ASSIGN(StatusMap status, read_name_values(connection, "SHOW GLOBAL STATUS"));
    TRY_ASSIGN(StatusMap variables, read_name_values(connection, kVariablesQuery));

    MonitorSnapshot snapshot;
    if (!status.empty()) {
        if (auto uptime = status.find("Uptime"); uptime != status.end()) {
            snapshot.uptime_seconds = read_unsigned_decimal(uptime->second);
        }
        // Walks the catalogue and not the map, because an unordered map has no display order.
        // Counters the server does not report are skipped.
        for (const MetricSpec& spec : kMysqlMonitorMetrics) {
            auto found = status.find(std::string(spec.key));
            if (found != status.end()) snapshot.metrics.push_back(make_metric(spec, found->second));
        }
    }
    if (auto max = variables.find("max_connections"); max != variables.end()) {
        snapshot.metrics.push_back(make_metric(kMysqlMaxConnectionsMetric, max->second));
    }

    TRY_ASSIGN(snapshot.processes, mysql_list_processes(connection));
    // The counters come from the status read earlier and the lists from the later process list, so
    // the numbers can differ slightly.
    snapshot.query_queue = build_query_queue(snapshot.processes, status);
    if (database) {
        TRY_ASSIGN(snapshot.database, database_size(connection, *database));
    }

    // The "version" variable wins, then the answer of SELECT VERSION(), then the bare word
    // "MySQL".
    if (auto named = variables.find("version"); named != variables.end()) {
        snapshot.server_version = named->second;
    } else {
        snapshot.server_version = version.value_or("MySQL");
    }
    snapshot.collected_at_ms = now_ms();
    return snapshot;
}

util::Result<MonitorSnapshot> snapshot(std::string_view, const db::RegistryEntry& entry,
                                       std::optional<std::string_view> database) {
    // Requires an entry that holds a MySQL target, since the pointer is dereferenced unchecked.
    return mysql_monitor_snapshot(*entry.mysql(), database);
}

}  // namespace

std::vector<MonitorProcess> mysql_rows_to_processes(const std::vector<MysqlRow>& rows) {
    std::vector<MonitorProcess> processes;
    processes.reserve(rows.size());
    for (const MysqlRow& row : rows) {
        MonitorProcess process;
        // Columns are read by position, in the order of SHOW FULL PROCESSLIST: Id, User, Host, db,
        // Command, Time, State, Info.
        process.id = mysql_driver::mysql_row_int(row, 0);
        process.user = text_or_empty(row, 1);
        process.host = text_or_empty(row, 2);
        process.db = mysql_driver::mysql_row_opt_string(row, 3);
        process.command = text_or_empty(row, 4);
        process.time = mysql_driver::mysql_row_int(row, 5);
        process.state = text_or_empty(row, 6);
        process.info = mysql_driver::mysql_row_opt_string(row, 7);
        // Must follow the other assignments: the category is derived from command, state and info.
        process.category = classify_mysql_process(process);
        processes.push_back(std::move(process));
    }
    return processes;
}

const MonitorEngine kMysqlMonitor{snapshot};

}  // namespace monitor
