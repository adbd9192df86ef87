#include "db/query.h"

#include <utility>
#include <variant>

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

std::string user_message(std::string_view db_type, const std::string& raw) {
    if (db_type == "postgresql") return user_message_postgres(raw);
    if (db_type == "sqlite") return user_message_sqlite(raw);
    return raw;
}

}  // namespace db
