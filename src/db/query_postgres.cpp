// The PostgreSQL answers of the query core: scripts, database lists, pings,
// opening and testing connections, and the user's messages.
#include "db/query_engine.h"
#include "postgres/postgres.h"

namespace db {
namespace {

constexpr std::string_view kDefaultDatabase = kPgMaintenanceDatabase;

}  // namespace

bool refuses_maintenance_database(std::string_view error) {
    // The server's own words (SQLSTATE 3D000 and 42501 at connection time).
    return error.find("database \"postgres\" does not exist") != std::string_view::npos ||
           error.find("permission denied for database \"postgres\"") != std::string_view::npos;
}

namespace {

postgres::PgConfig config_of(const ConnectionSettings& settings) {
    return postgres::PgConfig{
        .host = settings.host,
        .user = settings.user,
        .password = settings.password,
        .ssl_mode = postgres::pg_normalize_ssl_mode(settings.pg_ssl_mode),
        .port = settings.port,
    };
}

// Opening, testing, listing and pinging go through the maintenance database
// "postgres", so a saved database that was dropped since does not cut the
// user off the server. Only a server that refuses "postgres" (it does not
// exist, or the role may not connect to it) is tried again through the
// connection's own database, when it names one.
template <typename Op>
auto through_maintenance_database(std::string_view own_database, Op op) {
    auto first = op(std::string_view(kDefaultDatabase));
    if (first || own_database.empty() || own_database == kDefaultDatabase ||
        !refuses_maintenance_database(first.error().message())) {
        return first;
    }
    return op(own_database);
}

// A script sent without a database (a tab where none was chosen) runs in the
// connection's own database, as on MySQL; only a connection that names none
// runs it in the maintenance database.
std::optional<std::string> script_database(const RegistryEntry& entry,
                                           const QueryRequest& request) {
    if (request.database && !request.database->empty()) return request.database;
    if (!entry.settings.database.empty()) return entry.settings.database;
    return std::nullopt;
}

sql::ScriptResult<sql::QueryResult> run_query(const RegistryEntry& entry,
                                              const QueryRequest& request) {
    return postgres::pg_run_script(entry.postgres(),
                                   postgres::PgScriptRequest{
                                       .database = script_database(entry, request),
                                       .sql = request.sql,
                                       .timeout_sec = request.timeout_sec,
                                       .stop = request.stop,
                                       .first_line = request.first_line,
                                       .statements = request.statements,
                                   });
}

util::Result<std::vector<std::string>> list_databases(const RegistryEntry& entry) {
    return through_maintenance_database(entry.settings.database, [&](std::string_view database) {
        return postgres::pg_list_database_names(entry.postgres(), database);
    });
}

util::Status ping_through(const postgres::PgConfig& config, std::string_view own_database) {
    return through_maintenance_database(own_database, [&](std::string_view database) {
        return postgres::pg_ping(config, database);
    });
}

util::Status ping(const RegistryEntry& entry) {
    return ping_through(entry.postgres(), entry.settings.database);
}

util::Result<ActiveConnection> open(const ConnectionSettings& settings) {
    postgres::PgConfig config = config_of(settings);
    TRY_STATUS(ping_through(config, settings.database));
    return ActiveConnection(std::move(config));
}

util::Status test(const ConnectionSettings& settings) {
    postgres::PgConfig config = config_of(settings);
    register_postgres_connection(kTestConnectionId, config);
    auto pinged = ping_through(config, settings.database);
    // Removing the entry drops the pools of this server and user again.
    remove_connection(kTestConnectionId);
    if (!pinged) return util::fail(postgres::pg_error_message(pinged.error().message()));
    return {};
}

std::string user_message(const std::string& raw) { return postgres::pg_error_message(raw); }

}  // namespace

const QueryEngine kPostgresQueries{run_query, list_databases, ping, open, test, user_message};

}  // namespace db
