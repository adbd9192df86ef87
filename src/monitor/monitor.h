#pragma once
// The server monitor: one snapshot of an open MySQL/MariaDB or PostgreSQL
// connection, optionally focused on one database: version, uptime, labelled
// counters, the server's sessions sorted into a query queue, and the size of
// the database. Every snapshot is collected from scratch; nothing is kept
// between calls, so two snapshots of one connection may run at once.
//
// Collecting blocks on the network: call it on the blocking pool (commands
// already run there).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace monitor {

struct MonitorMetric {
    std::string key;    // the server's counter name, or one of ours
    std::string label;  // caption shown to the user
    std::string value;  // display text of raw
    std::string raw;    // the server's value as text, unchanged
    std::string group;  // "server", "connections", "queries", "traffic", ...
};

struct MonitorProcess {
    std::uint64_t id = 0;  // thread id (MySQL) or backend pid (PostgreSQL)
    std::string user;
    std::string host;
    std::optional<std::string> db;
    std::string command;              // MySQL: the thread's command; PostgreSQL: the session state
    std::uint64_t time = 0;           // seconds
    std::string state;                // MySQL: the thread state; PostgreSQL: the wait event
    std::optional<std::string> info;  // the statement, never blank
    std::string category;             // "running", "waiting", "queued", "idle" or "other"
};

struct QueryQueue {
    std::uint64_t threads_running = 0;
    std::uint64_t threads_connected = 0;
    std::uint64_t table_locks_waited = 0;
    std::vector<MonitorProcess> running;
    std::vector<MonitorProcess> waiting;
    std::vector<MonitorProcess> queued;
};

struct DatabaseSize {
    std::string name;
    std::uint64_t size_bytes = 0;
    std::uint64_t table_count = 0;
    std::uint64_t total_rows_approx = 0;
};

struct MonitorSnapshot {
    std::uint64_t collected_at_ms = 0;  // when collecting ended, ms since 1970 (0 before)
    std::string server_version;
    std::uint64_t uptime_seconds = 0;
    std::vector<MonitorMetric> metrics;
    std::vector<MonitorProcess> processes;  // longest-running first
    QueryQueue query_queue;
    std::optional<DatabaseSize> database;
};

// The snapshot of the open connection `connection_id`; `database` absent or
// empty means none. Errors carry the engine's raw text ("El monitor no está
// disponible para bases SQLite", "Conexión no encontrada o no activa",
// "Conexión no encontrada" for a PostgreSQL id without a saved record).
util::Result<MonitorSnapshot> collect_monitor_snapshot(std::string_view connection_id,
                                                       std::optional<std::string_view> database);

// The user's text for a failure of collect_monitor_snapshot: reworded as
// PostgreSQL failures are when the id is open as PostgreSQL now, else as it is.
std::string monitor_user_message(std::string_view connection_id, std::string raw);

// The snapshot as compact JSON, its keys in their fixed order.
std::string monitor_snapshot_json(const MonitorSnapshot& snapshot);

}  // namespace monitor
