// The PostgreSQL answers to the engine-independent code: scripts, database
// lists, pings, opening and testing connections, and the user's messages.
#include <algorithm>

#include "db/engine.h"
#include "postgres/postgres.h"
#include "storage/storage.h"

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

std::string saved_database(std::string_view id) {
    auto saved = storage::load_connections();
    if (!saved) return kDefaultDatabase;
    auto it =
        std::find_if(saved->begin(), saved->end(), [id](const auto& c) { return c.id == id; });
    return it == saved->end() ? std::string(kDefaultDatabase)
                              : database_or_default(it->database.value_or(""));
}

}  // namespace

util::Result<sql::QueryResult> run_query_on(const postgres::PgConfig& config,
                                            const QueryRequest& request) {
    return postgres::pg_run_script(config, postgres::PgScriptRequest{
                                               .database = request.database,
                                               .sql = request.sql,
                                               .timeout_sec = request.timeout_sec,
                                               .stop = request.stop,
                                           });
}

util::Result<std::vector<std::string>> list_databases_on(const postgres::PgConfig& config,
                                                         std::string_view id) {
    return postgres::pg_list_database_names(config, saved_database(id));
}

util::Status ping_on(const postgres::PgConfig& config, std::string_view id) {
    return postgres::pg_ping(config, saved_database(id));
}

util::Result<ActiveConnection> open_postgres(const ConnectionSettings& settings) {
    postgres::PgConfig config = config_of(settings);
    TRY_STATUS(postgres::pg_ping(config, database_or_default(settings.database)));
    return ActiveConnection(std::in_place_index<1>, std::move(config));
}

util::Status test_postgres(const ConnectionSettings& settings) {
    postgres::PgConfig config = config_of(settings);
    register_postgres_connection(kTestConnectionId, config);
    auto pinged = postgres::pg_ping(config, database_or_default(settings.database));
    // Removing the entry drops the pools of this server and user again.
    remove_connection(kTestConnectionId);
    if (!pinged) return util::fail(postgres::pg_error_message(pinged.error().message()));
    return {};
}

std::string user_message_postgres(const std::string& raw) {
    return postgres::pg_error_message(raw);
}

}  // namespace db
