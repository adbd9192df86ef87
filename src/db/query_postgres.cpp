// The PostgreSQL answers of the query core: scripts, database lists, pings,
// opening and testing connections, and the user's messages.
#include "db/query_engine.h"
#include "postgres/postgres.h"

namespace db {
namespace {

constexpr const char* kDefaultDatabase = "postgres";

postgres::PgConfig config_of(const ConnectionSettings& settings) {
    return postgres::PgConfig{
        .host = settings.host,
        .user = settings.user,
        .password = settings.password,
        .ssl_mode = postgres::pg_normalize_ssl_mode(settings.pg_ssl_mode),
        .port = settings.port,
    };
}

// Opening, testing, listing and pinging go through the connection's own
// database when it names one: an account that may not connect to
// "postgres", or a server without it, still works.
std::string database_or_default(std::string_view database) {
    return database.empty() ? std::string(kDefaultDatabase) : std::string(database);
}

util::Result<sql::QueryResult> run_query(const RegistryEntry& entry, const QueryRequest& request) {
    return postgres::pg_run_script(entry.postgres(), postgres::PgScriptRequest{
                                                         .database = request.database,
                                                         .sql = request.sql,
                                                         .timeout_sec = request.timeout_sec,
                                                         .stop = request.stop,
                                                     });
}

util::Result<std::vector<std::string>> list_databases(const RegistryEntry& entry) {
    return postgres::pg_list_database_names(entry.postgres(),
                                            database_or_default(entry.settings.database));
}

util::Status ping(const RegistryEntry& entry) {
    return postgres::pg_ping(entry.postgres(), database_or_default(entry.settings.database));
}

util::Result<ActiveConnection> open(const ConnectionSettings& settings) {
    postgres::PgConfig config = config_of(settings);
    TRY_STATUS(postgres::pg_ping(config, database_or_default(settings.database)));
    return ActiveConnection(std::move(config));
}

util::Status test(const ConnectionSettings& settings) {
    postgres::PgConfig config = config_of(settings);
    register_postgres_connection(kTestConnectionId, config);
    auto pinged = postgres::pg_ping(config, database_or_default(settings.database));
    // Removing the entry drops the pools of this server and user again.
    remove_connection(kTestConnectionId);
    if (!pinged) return util::fail(postgres::pg_error_message(pinged.error().message()));
    return {};
}

std::string user_message(const std::string& raw) { return postgres::pg_error_message(raw); }

}  // namespace

const QueryEngine kPostgresQueries{run_query, list_databases, ping, open, test, user_message};

}  // namespace db
