// Opening and closing connections, the query command and the database list.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/command.h"
#include "db/db.h"
#include "platform/events.h"
#include "platform/runtime.h"
#include "sql/database_switch.h"
#include "sql/query_result.h"
#include "sql/running_statements.h"
#include "sql/script_error.h"
#include "sql/split.h"
#include "sql/stop_signal.h"
#include "storage/storage.h"

namespace commands {
namespace {

// Time-outs beyond this are waited for as this long: a steady-clock deadline
// further out would overflow and fire at once.
constexpr std::uint64_t kLongestTimeoutSec = 100ULL * 365 * 24 * 3600;
constexpr std::uint64_t kLastFirstLine = std::uint64_t{1} << 40;

// How long a time-out's answer waits for the stopped run to end, so that it
// can say whether an open transaction was rolled back. The stop ends the
// running statement within a few seconds (the MySQL stop tries for five).
constexpr std::chrono::seconds kRollbackWait{8};

// The end of a run that the time-out's answer may have left behind.
class RunEnd {
public:
    void finish(bool undone) {
        std::lock_guard lock(mutex_);
        ended_ = true;
        undone_ = undone;
        changed_.notify_all();
    }
    // Whether the run ended within `wait` having rolled back its open
    // transaction.
    bool undone_within(std::chrono::seconds wait) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait, [this] { return ended_; });
        return ended_ && undone_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool undone_ = false;
};

util::Result<std::string> connect_db(const ConnectionIdArgs& args) {
    TRY_ASSIGN(std::optional<storage::StoredConnection> record,
               storage::find_connection(args.connection_id));
    if (!record) return util::fail("Conexión no encontrada");

    db::ConnectionSettings settings;
    settings.engine = db::engine_of(record->db_type);
    settings.host = record->host;
    settings.port = record->port;
    settings.user = record->user;
    settings.database = record->database.value_or("");
    settings.mysql_client_lib = record->mysql_client_lib;
    settings.pg_ssl_mode = db::normalize_pg_ssl_mode(record->pg_ssl_mode);
    // A SQLite file has no password; for the servers a failed decryption is
    // answered in its own words.
    if (settings.engine != db::Engine::Sqlite) {
        TRY_ASSIGN(settings.password, storage::decrypt_local(record->password_enc));
    }

    TRY_STATUS(db::open_connection(args.connection_id, settings));
    platform::emit_event(platform::kConnectionsChanged);
    return null_json();
}

util::Result<std::string> disconnect_db(const ConnectionIdArgs& args) {
    db::remove_connection(args.connection_id);
    platform::emit_event(platform::kConnectionsChanged);
    return null_json();
}

util::Result<std::string> active_connections() {
    return json_text(util::Json(db::list_connection_ids()));
}

util::Result<std::string> list_databases(const ConnectionIdArgs& args) {
    TRY_ASSIGN(std::vector<std::string> names, db::list_database_names(args.connection_id));
    return json_text(util::Json(names));
}

struct ExecuteQueryArgs {
    std::string connection_id;
    std::optional<std::string> database;
    std::string sql;
    std::optional<std::uint64_t> timeout_sec;
    // Leave out the statements that switch to, create or drop a database
    // other than `database` (MySQL/MariaDB; the other engines run the script
    // as written).
    std::optional<bool> keep_database;
    // The editor's line where `sql` begins (a selection): failure lines
    // count from it.
    std::optional<std::uint64_t> first_line;
    static constexpr auto fields() {
        return std::tuple{arg("connectionId", &ExecuteQueryArgs::connection_id),
                          arg("database", &ExecuteQueryArgs::database),
                          arg("sql", &ExecuteQueryArgs::sql),
                          arg("timeoutSec", &ExecuteQueryArgs::timeout_sec),
                          arg("keepDatabase", &ExecuteQueryArgs::keep_database),
                          arg("firstLine", &ExecuteQueryArgs::first_line)};
    }
};

// The script's text moves on into the request: a long script is not held
// once more.
util::Result<std::string> execute_query(ExecuteQueryArgs args) {
    db::QueryRequest request;
    request.connection_id = args.connection_id;
    request.database = args.database;
    request.sql = std::move(args.sql);
    if (args.keep_database.value_or(false)) request.kept_in = args.database.value_or("");
    // Lines count from 1; one beyond any editor's would only overflow.
    request.first_line = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(args.first_line.value_or(1), 1, kLastFirstLine));
    // An explicit 0 reaches the engines too: no limit, but the closing reset
    // of the session's limit is still sent.
    request.timeout_sec = args.timeout_sec;

    // Every run can be stopped, not only one with a time-out: the end of the
    // process stops what still runs on a server, which would otherwise run
    // on and commit after the user has quit.
    auto stop = std::make_shared<sql::StopSignal>();
    request.stop = stop;
    const sql::RunningStatements::Membership running = sql::RunningStatements::join(stop);

    sql::ScriptResult<sql::QueryResult> outcome = util::fail("");
    if (args.timeout_sec && *args.timeout_sec > 0) {
        const std::uint64_t timeout_sec = *args.timeout_sec;
        const std::chrono::seconds limit(std::min(timeout_sec, kLongestTimeoutSec));
        const auto started = std::chrono::steady_clock::now();
        auto end = std::make_shared<RunEnd>();
        // The work owns its request: when the time-out wins, it finishes (its
        // statement stopped, its open transaction rolled back) on its own.
        std::optional<sql::ScriptResult<sql::QueryResult>> finished =
            platform::run_with_timeout<sql::ScriptResult<sql::QueryResult>>(
                std::chrono::duration_cast<std::chrono::milliseconds>(limit),
                [request = std::move(request), end] {
                    sql::ScriptResult<sql::QueryResult> ran = db::run_query(request);
                    end->finish(!ran && ran.error().transaction_rolled_back());
                    return ran;
                },
                [stop] { stop->stop(); });
        // The server holds the same limit: when its own cancel answers
        // before this wait wakes, the failure is still the time-out.
        const bool late = std::chrono::steady_clock::now() - started >= limit;
        if (!finished || (!*finished && late)) {
            std::string text = fmt::format(
                "La consulta superó el tiempo límite ({}s). Revisa el plan de "
                "ejecución o aumenta el timeout en Ajustes.",
                timeout_sec);
            // The stopped run rolls back what it left open before its session
            // is let go; the answer waits for that a while, to say so.
            if (end->undone_within(kRollbackWait)) text = sql::with_transaction_undone(text);
            return util::fail(std::move(text));
        }
        outcome = std::move(*finished);
    } else {
        outcome = db::run_query(request);
    }
    if (!outcome) return std::unexpected(std::move(outcome).error());
    return sql::query_result_json(std::move(*outcome));
}

}  // namespace

std::span<const Binding> query_handlers() {
    static const Binding kQueryHandlers[] = {
        bind_command("connect_db", connect_db),
        bind_command("disconnect_db", disconnect_db),
        bind_command("active_connections", active_connections),
        bind_command("execute_query", execute_query),
        bind_command("list_databases", list_databases),
    };
    return kQueryHandlers;
}

}  // namespace commands
