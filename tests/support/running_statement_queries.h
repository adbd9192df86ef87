#pragma once
// The queries the tests of the process's end ask a server with: how many of
// its sessions, other than the asking one, are running a statement whose
// text holds `marker`. They answer one row with one count.

#include <string>
#include <string_view>

namespace test_support {

inline std::string postgres_running_like(std::string_view marker) {
    return "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> "
           "pg_backend_pid() AND query LIKE '%" +
           std::string(marker) + "%'";
}

inline std::string mariadb_running_like(std::string_view marker) {
    return "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND "
           "COMMAND = 'Query' AND INFO LIKE '%" +
           std::string(marker) + "%'";
}

}  // namespace test_support
