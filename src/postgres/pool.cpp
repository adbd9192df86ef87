#include "postgres/postgres.h"

namespace postgres {

void pg_pool_evict(const PgConfig&) {
    // No pools are kept yet, so there is nothing to close.
}

}  // namespace postgres
