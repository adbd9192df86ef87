#pragma once
// PostgreSQL: pools of connections per server, user, password, database and
// SSL mode, with verified TLS; values as text cells and user messages.

#include <cstdint>
#include <string>

namespace postgres {

// The settings of an open PostgreSQL connection; the database is named per call.
struct PgConfig {
    std::string host;
    std::string user;
    std::string password;
    std::string ssl_mode;  // "disable", "prefer" or "require"
    std::uint16_t port = 5432;
};

}  // namespace postgres
