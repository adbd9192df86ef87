// Placeholder until the postgres driver is plugged in.
#include "db/engine.h"

namespace db {
namespace {
constexpr const char* kNotYet = "No disponible en esta versión";
}

util::Result<sql::QueryResult> run_query_on(const postgres::PgConfig&, const QueryRequest&) { return util::fail(kNotYet); }
util::Result<std::vector<std::string>> list_databases_on(const postgres::PgConfig&, std::string_view) {
    return util::fail(kNotYet);
}
util::Status ping_on(const postgres::PgConfig&, std::string_view) { return util::fail(kNotYet); }
util::Result<ActiveConnection> open_postgres(const ConnectionSettings&) { return util::fail(kNotYet); }
util::Status test_postgres(const ConnectionSettings&) { return util::fail(kNotYet); }
std::string user_message_postgres(const std::string& raw) { return raw; }

}  // namespace db
