// The engine-independent road of a snapshot: look the id up, pick the
// engine's table, and write the records as JSON.
#include "monitor/monitor.h"

#include "db/registry.h"
#include "monitor/engine.h"
#include "postgres/postgres.h"
#include "util/json.h"

namespace monitor {
namespace {

// db and info are optional, yet their keys are written in either case, so a reader finds the same
// nine keys for every session.
util::Json process_json(const MonitorProcess& p) {
    util::Json out = util::Json::object();
    out["id"] = p.id;
    out["user"] = p.user;
    out["host"] = p.host;
    out["db"] = util::json_or_null(p.db);
    out["command"] = p.command;
    out["time"] = p.time;
    out["state"] = p.state;
    out["info"] = util::json_or_null(p.info);
    out["category"] = p.category;
    return out;
}

util::Json processes_json(const std::vector<MonitorProcess>& processes) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    util::Json out = util::Json::array();
    for (const MonitorProcess& p : processes) out.push_back(process_json(p));
    return out;
}

util::Json metric_json(const MonitorMetric& m) {
    util::Json out = util::Json::object();
    out["key"] = m.key;
    out["label"] = m.label;
    out["value"] = m.value;
    out["raw"] = m.raw;
    out["group"] = m.group;
    return out;
}

// The three counters are copied from the snapshot and not computed from the lists, so
// threads_running need not equal the length of running.
util::Json queue_json(const QueryQueue& q) {
    util::Json out = util::Json::object();
    out["threads_running"] = q.threads_running;
    out["threads_connected"] = q.threads_connected;
    out["table_locks_waited"] = q.table_locks_waited;
    out["running"] = processes_json(q.running);
    out["waiting"] = processes_json(q.waiting);
    out["queued"] = processes_json(q.queued);
    return out;
}

util::Json database_json(const std::optional<DatabaseSize>& d) {
    // Without a focused database the result is a JSON null, so the snapshot keeps its "database"
    // key either way.
    if (!d) return nullptr;
    util::Json out = util::Json::object();
    out["name"] = d->name;
    out["size_bytes"] = d->size_bytes;
    out["table_count"] = d->table_count;
    out["total_rows_approx"] = d->total_rows_approx;
    return out;
}

}  // namespace

util::Result<MonitorSnapshot> collect_monitor_snapshot(std::string_view connection_id,
                                                       std::optional<std::string_view> database) {
    // The engines are promised a database that is never empty, so an empty name becomes an absent
    // one before either of them sees it.
    if (database && database->empty()) database.reset();
    auto entry = db::get_connection(connection_id);
    if (!entry) return util::fail("Conexión no encontrada o no activa");
    // There is no default case: an engine added to the enum without a case here would fall out of
    // the switch and be sent to the MySQL table.
    switch (entry->engine) {
        case db::Engine::Postgres:
            return kPostgresMonitor.snapshot(connection_id, *entry, database);
        case db::Engine::Sqlite:
            return util::fail("El monitor no está disponible para bases SQLite");
        case db::Engine::MySql:
            break;
    }
    return kMysqlMonitor.snapshot(connection_id, *entry, database);
}

// collect_monitor_snapshot leaves its errors raw, and this is the separate step that words them.
// The engine is looked up again by id at this moment, so call it while the connection is still
// open: a PostgreSQL id closed in between gets its raw text back.
std::string monitor_user_message(std::string_view connection_id, std::string raw) {
    if (db::is_postgres_connection(connection_id))
        return postgres::pg_error_message(std::move(raw));
    return raw;
}

// Sessions in the query queue are written out in full there as well as under "processes", because
// the two parts of the snapshot are serialised independently of each other.
std::string monitor_snapshot_json(const MonitorSnapshot& s) {
    util::Json out = util::Json::object();
    out["collected_at_ms"] = s.collected_at_ms;
    out["server_version"] = s.server_version;
    out["uptime_seconds"] = s.uptime_seconds;
    util::Json metrics = util::Json::array();
    for (const MonitorMetric& m : s.metrics) metrics.push_back(metric_json(m));
    out["metrics"] = std::move(metrics);
    out["processes"] = processes_json(s.processes);
    out["query_queue"] = queue_json(s.query_queue);
    out["database"] = database_json(s.database);
    return util::json_compact(out);
}

}  // namespace monitor
