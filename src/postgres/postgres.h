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

// Closes and forgets every pooled connection made with these settings (any
// database). Called when a connection is removed from the registry.
void pg_pool_evict(const PgConfig& config);

}  // namespace postgres
