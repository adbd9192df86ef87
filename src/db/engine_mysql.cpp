// Placeholder until the mysql driver is plugged in.
#include "db/engine.h"

namespace db {
namespace {
// Answers the MySQL operations without reading their arguments or contacting a server: running,
// listing, pinging, opening and testing all fail with this one text.
constexpr const char* kNotYet = "No disponible en esta versión";
}

util::Result<sql::QueryResult> run_query_on(const MysqlRef&, const QueryRequest&) { return util::fail(kNotYet); }
util::Result<std::vector<std::string>> list_databases_on(const MysqlRef&, std::string_view) {
    return util::fail(kNotYet);
}
util::Status ping_on(const MysqlRef&, std::string_view) { return util::fail(kNotYet); }
util::Result<ActiveConnection> open_mysql(const ConnectionSettings&) { return util::fail(kNotYet); }
util::Status test_mysql(const ConnectionSettings&) { return util::fail(kNotYet); }
// Returns the text unchanged, an empty one included; kNotYet is already worded for the user.
std::string user_message_mysql(const std::string& raw) { return raw; }

}  // namespace db
