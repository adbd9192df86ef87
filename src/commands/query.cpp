// Opening and closing connections, the query command and the database list.

#include "db/query.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "commands/command.h"
#include "db/engine.h"
#include "db/registry.h"
#include "platform/events.h"
#include "platform/runtime.h"
#include "sql/query_result.h"
#include "sql/stop_signal.h"
#include "storage/storage.h"

namespace commands {
namespace {

// Time-outs beyond this are waited for as this long: a steady-clock deadline
// further out would overflow and fire at once.
constexpr std::uint64_t kLongestTimeoutSec = 100ULL * 365 * 24 * 3600;

std::optional<storage::StoredConnection> find_saved(
    const std::vector<storage::StoredConnection>& list, std::string_view id) {
    auto it =
        std::ranges::find_if(list, [&](const storage::StoredConnection& c) { return c.id == id; });
    if (it == list.end()) return std::nullopt;
    return *it;
}

// The saved type of a connection, for the wording of its errors. A connection
// that is open without a saved record (or whose file cannot be read) is
// worded as MySQL: its texts pass unchanged.
std::string saved_db_type(std::string_view id) {
    auto list = storage::load_connections();
    if (!list) return "mysql";
    auto found = find_saved(*list, id);
    return found ? found->db_type : "mysql";
}

util::Result<std::string> connect_db(const Args& args) {
    const std::string& id = args.text(0);
    TRY_ASSIGN(std::vector<storage::StoredConnection> saved, storage::load_connections());
    std::optional<storage::StoredConnection> record = find_saved(saved, id);
    if (!record) return util::fail("Conexión no encontrada");

    db::ConnectionSettings settings;
    settings.id = record->id;
    settings.host = record->host;
    settings.port = record->port;
    settings.user = record->user;
    settings.database = record->database.value_or("");
    settings.db_type = record->db_type;
    settings.mysql_client_lib = record->mysql_client_lib;
    settings.pg_ssl_mode = postgres::pg_normalize_ssl_mode(record->pg_ssl_mode);
    // A SQLite file has no password; for the servers a failed decryption is
    // answered in its own words.
    if (record->db_type != "sqlite") {
        TRY_ASSIGN(settings.password, storage::decrypt_local(record->password_enc));
    }

    auto opened = db::open_connection(settings);
    if (!opened) return util::fail(db::user_message(record->db_type, opened.error().message()));
    db::register_connection(id, std::move(*opened));
    platform::emit_event(platform::kConnectionsChanged);
    return null_json();
}

util::Result<std::string> disconnect_db(const Args& args) {
    db::remove_connection(args.text(0));
    platform::emit_event(platform::kConnectionsChanged);
    return null_json();
}

util::Result<std::string> active_connections(const Args&) {
    return json_text(util::Json(db::list_connection_ids()));
}

util::Result<std::string> list_databases(const Args& args) {
    TRY_ASSIGN(std::vector<std::string> names, db::list_database_names(args.text(0)));
    return json_text(util::Json(names));
}

util::Result<std::string> execute_query(const Args& args) {
    db::QueryRequest request;
    request.connection_id = args.text(0);
    request.database = args.opt_text(1);
    request.sql = args.text(2);
    const std::optional<std::uint64_t> timeout_sec = args.opt_u64(3);
    const std::string db_type = saved_db_type(request.connection_id);

    util::Result<sql::QueryResult> outcome = util::fail("");
    if (timeout_sec && *timeout_sec > 0) {
        request.timeout_sec = *timeout_sec;
        auto stop = std::make_shared<sql::StopSignal>();
        request.stop = stop;
        const std::chrono::seconds limit(std::min(*timeout_sec, kLongestTimeoutSec));
        // The work owns its request: when the time-out wins, it finishes (its
        // statement stopped) after this command has answered.
        std::optional<util::Result<sql::QueryResult>> finished =
            platform::run_with_timeout<util::Result<sql::QueryResult>>(
                std::chrono::duration_cast<std::chrono::milliseconds>(limit),
                [request = std::move(request)] { return db::run_query(request); },
                [stop] { stop->stop(); });
        if (!finished) {
            return util::fail(
                fmt::format("La consulta superó el tiempo límite ({}s). Revisa el plan de "
                            "ejecución o aumenta el timeout en Ajustes.",
                            *timeout_sec));
        }
        outcome = std::move(*finished);
    } else {
        outcome = db::run_query(request);
    }
    if (!outcome) return util::fail(db::user_message(db_type, outcome.error().message()));
    return sql::query_result_json(std::move(*outcome));
}

constexpr Binding kQueryHandlers[] = {
    {"connect_db", connect_db},
    {"disconnect_db", disconnect_db},
    {"active_connections", active_connections},
    {"execute_query", execute_query},
    {"list_databases", list_databases},
};

}  // namespace

std::span<const Binding> query_handlers() { return kQueryHandlers; }

}  // namespace commands
