// The PostgreSQL snapshot: settings from the saved connection, one pooled
// client for all the queries, one after another.
#include <fmt/format.h>

#include <array>

#include "monitor/engine.h"
#include "monitor/rules.h"
#include "storage/storage.h"

namespace monitor {
namespace {

using postgres::PgRows;

// Takes one PostgreSQL snapshot over a pooled client: take_client chooses the database and reports
// its name, then fixed queries run in turn and their rows are read by column position. The
// counters reach the catalogue kPgMonitorMetrics by index, so the column list, the index constants
// and the catalogue must change together. Sessions go through pg_rows_to_processes, and three
// counters are handed to build_query_queue under the MySQL names it looks up.
constexpr const char* kDefaultDatabase = "postgres";

constexpr const char* kVersionQuery = "SELECT version()";
constexpr const char* kUptimeQuery =
    "SELECT COALESCE(EXTRACT(EPOCH FROM (now() - pg_postmaster_start_time()))::bigint, 0)";
// Counts every row of the view, this client's own session included, so the total can be higher
// than the number of listed processes.
constexpr const char* kSessionsQuery = "SELECT count(*)::bigint FROM pg_stat_activity";
// The session asking is itself active while the query runs; without the pid condition the count
// would never be 0.
constexpr const char* kActiveQuery =
    "SELECT count(*)::bigint FROM pg_stat_activity WHERE state = 'active' AND pid <> "
    "pg_backend_pid()";
constexpr const char* kMaxConnectionsQuery =
    "SELECT setting FROM pg_settings WHERE name = 'max_connections'";
// The column order is fixed by the constants below: numbackends is column 0, deadlocks column 11,
// temp_bytes column 13.
constexpr const char* kDatabaseCountersQuery =
    "SELECT numbackends::bigint, xact_commit::bigint, xact_rollback::bigint, blks_read::bigint, "
    "blks_hit::bigint, tup_returned::bigint, tup_fetched::bigint, tup_inserted::bigint, "
    "tup_updated::bigint, tup_deleted::bigint, conflicts::bigint, deadlocks::bigint, "
    "temp_files::bigint, temp_bytes::bigint FROM pg_stat_database WHERE datname = "
    "current_database()";
// now() is the start of the transaction, so another session's query_start can lie after it;
// GREATEST lifts such a negative age to 0, and also gives 0 when both times are NULL. datname,
// state and query stay nullable for the reader of the rows. Starting with the oldest query matters
// for sessions with equal whole seconds, whose order the later stable sort keeps.
constexpr const char* kActivityQuery =
    "SELECT pid, COALESCE(usename, ''), COALESCE(client_addr::text, ''), datname, state, "
    "COALESCE(wait_event_type, ''), COALESCE(wait_event, ''), GREATEST(0, EXTRACT(EPOCH FROM "
    "(now() - COALESCE(query_start, state_change)))::bigint), query FROM pg_stat_activity WHERE "
    "pid <> pg_backend_pid() ORDER BY query_start NULLS LAST";
constexpr const char* kDatabaseSizeQuery = "SELECT pg_database_size(current_database())::bigint";
// n_live_tup is the server's estimate, not an exact count. The sum over no tables is NULL, hence
// the COALESCE.
constexpr const char* kTablesQuery =
    "SELECT count(*)::bigint, COALESCE(sum(n_live_tup), 0)::bigint FROM pg_stat_user_tables "
    "WHERE schemaname = 'public'";

// Where the 14 counters of the database query go in the catalogue: its
// rows 2 and 6..18, after Uptime and before the session counts.
constexpr std::size_t kNumbackendsColumn = 0;
constexpr std::size_t kDeadlocksColumn = 11;
constexpr std::size_t kCounterColumns = 14;

std::uint64_t not_negative(std::int64_t value) {
    // A plain cast would turn -1 into 18446744073709551615.
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// A query whose answer is one row.
util::Result<PgRows> query_one_row(postgres::PgClient& client, const char* sql) {
    TRY_ASSIGN(PgRows rows, client.query(sql));
    // Callers read row 0 without a check of their own, so none or several rows must end as an
    // error here.
    if (rows.rows.size() != 1) {
        return util::fail(fmt::format("query returned {} rows, expected 1", rows.rows.size()));
    }
    return rows;
}

// The server refused a session in the database because it does not exist
// or the role may not connect to it.
bool refused_database(const util::Error& error, std::string_view database) {
    const std::string& text = error.message();
    const std::string quoted = fmt::format("database \"{}\"", database);
    // The match is on the English wording with the quoted name, for example: permission denied for
    // database "postgres". Any other text counts as a different failure and leads to no second
    // attempt.
    return text.find(quoted + " does not exist") != std::string::npos ||
           text.find("permission denied for " + quoted) != std::string::npos;
}

// A client of the monitored database. Without a database asked for, that is
// "postgres"; a server that has none, or a role that may not connect to it,
// is served in the database the saved connection names instead.
util::Result<postgres::PgClient> take_client(std::string_view id, const postgres::PgConfig& config,
                                             std::optional<std::string_view> database,
                                             std::string& used) {
    // Set before anything can fail, because the name selects the pool, is compared with the error
    // text and later labels the size figures.
    used = database ? std::string(*database) : kDefaultDatabase;
    TRY_ASSIGN(postgres::PgPoolRef pool, postgres::pg_pool_get_or_create(config, used));
    auto client = postgres::pg_pool_take(pool);
    // Returns a working client, and also each failure that must not be papered over: a refused
    // database that was asked for by name stays an error, so that figures of another one are not
    // shown in its place.
    if (client || database || !refused_database(client.error(), used)) return client;
    TRY_ASSIGN(std::optional<storage::StoredConnection> saved, storage::find_connection(id));
    // Without a different name to try, the first refusal is the answer. The order of the tests
    // matters, as each one makes the next dereference valid.
    if (!saved || !saved->database || saved->database->empty() ||
        *saved->database == kDefaultDatabase) {
        return client;
    }
    // Replaced before the pool lookup, so that the pool and the name reported to the caller stay
    // the same database.
    used = *saved->database;
    TRY_ASSIGN(pool, postgres::pg_pool_get_or_create(config, used));
    return postgres::pg_pool_take(pool);
}

util::Result<MonitorSnapshot> snapshot(std::string_view id, const db::RegistryEntry&,
                                       std::optional<std::string_view> database) {
    TRY_ASSIGN(postgres::PgConfig config, db::stored_pg_config(id));
    std::string name;
    // `name` is filled by the call and may differ from the requested or default database after the
    // fallback.
    TRY_ASSIGN(postgres::PgClient client, take_client(id, config, database, name));

    MonitorSnapshot snapshot;
    TRY_ASSIGN(PgRows version, query_one_row(client, kVersionQuery));
    // version() continues with platform and compiler after the number; two words keep just
    // "PostgreSQL" and the number.
    snapshot.server_version = first_two_words(postgres::pg_read_text(version, 0, 0));
    TRY_ASSIGN(PgRows uptime_rows, query_one_row(client, kUptimeQuery));
    const std::int64_t uptime = postgres::pg_read_i64(uptime_rows, 0, 0);
    TRY_ASSIGN(PgRows sessions_rows, query_one_row(client, kSessionsQuery));
    const std::int64_t sessions = postgres::pg_read_i64(sessions_rows, 0, 0);
    TRY_ASSIGN(PgRows active_rows, query_one_row(client, kActiveQuery));
    const std::int64_t active = postgres::pg_read_i64(active_rows, 0, 0);
    TRY_ASSIGN(PgRows max_rows, query_one_row(client, kMaxConnectionsQuery));
    TRY_ASSIGN(PgRows counter_rows, query_one_row(client, kDatabaseCountersQuery));
    std::array<std::int64_t, kCounterColumns> counters{};
    for (std::size_t c = 0; c < kCounterColumns; ++c) {
        counters[c] = postgres::pg_read_i64(counter_rows, 0, c);
    }

    // The catalogue: Uptime, numbackends, the session counts, the setting,
    // then the other 13 counters in their column order.
    const auto& specs = kPgMonitorMetrics;
    snapshot.metrics.push_back(make_metric(specs[0], std::to_string(uptime)));
    snapshot.metrics.push_back(make_metric(specs[1], std::to_string(counters[kNumbackendsColumn])));
    snapshot.metrics.push_back(make_metric(specs[2], std::to_string(sessions)));
    snapshot.metrics.push_back(make_metric(specs[3], std::to_string(active)));
    snapshot.metrics.push_back(make_metric(specs[4], postgres::pg_read_text(max_rows, 0, 0)));
    // Starts at 1 because numbackends already sits at specs[1]. Column 1, xact_commit, goes to
    // specs[5] and column 13, temp_bytes, to specs[17], the last of the 18.
    for (std::size_t c = 1; c < kCounterColumns; ++c) {
        snapshot.metrics.push_back(make_metric(specs[4 + c], std::to_string(counters[c])));
    }

    TRY_ASSIGN(PgRows activity, client.query(kActivityQuery));
    snapshot.processes = pg_rows_to_processes(activity);
    sort_processes(snapshot.processes);
    // build_query_queue knows these three keys only. PostgreSQL's deadlock counter takes the place
    // of the table lock waits.
    const StatusMap status = {
        {"Threads_running", std::to_string(active)},
        {"Threads_connected", std::to_string(sessions)},
        {"Table_locks_waited", std::to_string(counters[kDeadlocksColumn])},
    };
    snapshot.query_queue = build_query_queue(snapshot.processes, status);

    TRY_ASSIGN(PgRows size_rows, query_one_row(client, kDatabaseSizeQuery));
    // An aggregate without GROUP BY gives exactly one row, so row 0 can be read below without a
    // row count check.
    TRY_ASSIGN(PgRows table_rows, client.query(kTablesQuery));
    snapshot.uptime_seconds = not_negative(uptime);
    // Filled on every successful snapshot, even when no database was asked for, unlike in the
    // MySQL snapshot.
    snapshot.database = DatabaseSize{
        .name = name,
        .size_bytes = not_negative(postgres::pg_read_i64(size_rows, 0, 0)),
        .table_count = not_negative(postgres::pg_read_i64(table_rows, 0, 0)),
        .total_rows_approx = not_negative(postgres::pg_read_i64(table_rows, 0, 1)),
    };
    snapshot.collected_at_ms = now_ms();
    return snapshot;
}

}  // namespace

std::vector<MonitorProcess> pg_rows_to_processes(const PgRows& rows) {
    using postgres::pg_read_i64;
    using postgres::pg_read_opt_text;
    using postgres::pg_read_text;
    std::vector<MonitorProcess> processes;
    processes.reserve(rows.rows.size());
    for (std::size_t r = 0; r < rows.rows.size(); ++r) {
        MonitorProcess process;
        // Column numbers follow the select list of kActivityQuery; a column added there in the
        // middle shifts every read after it.
        process.id = not_negative(pg_read_i64(rows, r, 0));
        process.user = pg_read_text(rows, r, 1);
        process.host = pg_read_text(rows, r, 2);
        process.db = pg_read_opt_text(rows, r, 3);
        // "unknown" stands for a NULL state, and classify_pg_process tests for exactly this word.
        process.command = pg_read_opt_text(rows, r, 4).value_or("unknown");
        const std::string wait_type = pg_read_text(rows, r, 5);
        const std::string wait_event = pg_read_text(rows, r, 6);
        // Type "Lock" with event "relation" gives "Lock/relation". The classification searches
        // this text for "lock" and "wait", so both parts can make a session count as waiting.
        process.state = wait_event.empty() ? wait_type : wait_type + "/" + wait_event;
        process.time = not_negative(pg_read_i64(rows, r, 7));
        process.info = pg_read_opt_text(rows, r, 8);
        // A blank statement is turned into an absent one, so readers of the snapshot need not tell
        // the two apart.
        if (!has_info(process)) process.info.reset();
        // Comes last because it reads the command, state and info set above.
        process.category = classify_pg_process(process);
        processes.push_back(std::move(process));
    }
    return processes;
}

const MonitorEngine kPostgresMonitor{snapshot};

}  // namespace monitor
