// Settings of saved connections that the subsystems rebuild from the saved
// record rather than from the open entry.
#include "db/registry.h"
#include "storage/storage.h"

namespace db {

util::Result<postgres::PgConfig> stored_pg_config(std::string_view id) {
    TRY_ASSIGN(std::optional<storage::StoredConnection> saved, storage::find_connection(id));
    if (!saved) return util::fail("Conexión no encontrada");
    postgres::PgConfig config;
    config.host = saved->host;
    config.user = saved->user;
    TRY_ASSIGN(config.password, storage::decrypt_local(saved->password_enc));
    config.ssl_mode = postgres::pg_normalize_ssl_mode(saved->pg_ssl_mode);
    config.port = saved->port;
    return config;
}

}  // namespace db
