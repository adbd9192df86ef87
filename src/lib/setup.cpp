// The set-up shared by the program and the headless runner: process-wide
// switches before any thread, and the steps that run once the event loop
// (or the runner) starts.
#include "commands/files.h"
#include "db/db.h"
#include "lib/app.h"
#include "platform/before_exit.h"
#include "platform/stop_signals.h"
#include "sql/running_statements.h"
#include "startup_services.h"
#include "storage/storage.h"

namespace app {

void init_process(int argc, char** argv) {
    // First of all, so that a stop signal during start-up finds it set.
    platform::remove_temporary_files_on_stop_signals();
    // A server runs on, and may commit, a statement whose client simply
    // goes away: whichever way the process ends, what it still runs on a
    // server is stopped first, everything at once and briefly.
    platform::set_before_exit(
        [] { sql::RunningStatements::stop_all(sql::RunningStatements::kEndLimit); });
    db::init_process();
    commands::set_startup_arguments(std::vector<std::string>(argv, argv + argc));
}

util::Status setup_app() {
    db::init_runtime_paths();
    TRY_STATUS(storage::ensure_connections_file());
    startup_services::spawn_device_heartbeat();
    startup_services::spawn_startup_update_check();
    return {};
}

}  // namespace app
