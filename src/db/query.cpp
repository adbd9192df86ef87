#include "db/query.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "storage/storage.h"

namespace db {

util::Result<sql::QueryResult> run_query(const QueryRequest& request) {
    TRY_ASSIGN(ActiveConnection connection, get_connection(request.connection_id));
    return std::visit([&](const auto& entry) { return run_query_on(entry, request); }, connection);
}

util::Result<std::vector<std::string>> list_database_names(std::string_view id) {
    TRY_ASSIGN(ActiveConnection connection, get_connection(id));
    return std::visit([&](const auto& entry) { return list_databases_on(entry, id); }, connection);
}

util::Status ping_connection(std::string_view id) {
    TRY_ASSIGN(ActiveConnection connection, get_connection(id));
    return std::visit([&](const auto& entry) { return ping_on(entry, id); }, connection);
}

util::Result<ActiveConnection> open_connection(const ConnectionSettings& settings) {
    if (settings.db_type == "postgresql") return open_postgres(settings);
    if (settings.db_type == "sqlite") return open_sqlite(settings);
    return open_mysql(settings);
}

util::Status test_connection_settings(const ConnectionSettings& settings) {
    if (settings.db_type == "postgresql") return test_postgres(settings);
    if (settings.db_type == "sqlite") return test_sqlite(settings);
    return test_mysql(settings);
}

void register_connection(std::string_view id, ActiveConnection connection) {
    switch (connection.index()) {
        case 0:
            register_mysql_connection(id, std::get<0>(std::move(connection)));
            return;
        case 1:
            register_postgres_connection(id, std::get<1>(std::move(connection)));
            return;
        default:
            register_sqlite_connection(id, std::get<2>(std::move(connection)));
            return;
    }
}

util::Result<postgres::PgConfig> stored_pg_config(std::string_view id) {
    TRY_ASSIGN(std::vector<storage::StoredConnection> saved, storage::load_connections());
    auto it =
        std::ranges::find_if(saved, [&](const storage::StoredConnection& c) { return c.id == id; });
    if (it == saved.end()) return util::fail("Conexión no encontrada");
    postgres::PgConfig config;
    config.host = it->host;
    config.user = it->user;
    TRY_ASSIGN(config.password, storage::decrypt_local(it->password_enc));
    config.ssl_mode = postgres::pg_normalize_ssl_mode(it->pg_ssl_mode);
    config.port = it->port;
    return config;
}

std::string user_message(std::string_view db_type, const std::string& raw) {
    if (db_type == "postgresql") return user_message_postgres(raw);
    if (db_type == "sqlite") return user_message_sqlite(raw);
    return raw;
}

}  // namespace db
