#pragma once
// What the monitor asks of each server engine, answered in
// monitor_mysql.cpp and monitor_postgres.cpp. Private to src/monitor (and
// its tests).

#include <optional>
#include <string_view>
#include <vector>

#include "db/registry.h"
#include "monitor/monitor.h"
#include "mysql_driver/mysql.h"
#include "postgres/postgres.h"
#include "util/result.h"

namespace monitor {

struct MonitorEngine {
    // The snapshot of the open entry `id`; `database` is never empty.
    // Errors carry the engine's raw text.
    util::Result<MonitorSnapshot> (*snapshot)(std::string_view id, const db::RegistryEntry& entry,
                                              std::optional<std::string_view> database);
};

extern const MonitorEngine kMysqlMonitor;
extern const MonitorEngine kPostgresMonitor;

// The sessions of "SHOW FULL PROCESSLIST", by column position, in the
// server's order (not yet sorted).
std::vector<MonitorProcess> mysql_rows_to_processes(
    const std::vector<mysql_driver::MysqlRow>& rows);

// The sessions of the monitor's pg_stat_activity query, by column position,
// in the server's order (not yet sorted).
std::vector<MonitorProcess> pg_rows_to_processes(const postgres::PgRows& rows);

}  // namespace monitor
