// The server monitor: one snapshot per call, under the two names the
// front end has used for it.

#include "monitor/monitor.h"

#include <optional>
#include <string>

#include "commands/command.h"

namespace commands {
namespace {

util::Result<std::string> database_monitor(const MaybeDatabaseArgs& args) {
    std::optional<std::string_view> database;
    if (args.database) database = *args.database;
    auto snapshot = monitor::collect_monitor_snapshot(args.connection_id, database);
    if (!snapshot) {
        return util::fail(monitor::monitor_user_message(args.connection_id,
                                                        std::move(snapshot).error().message()));
    }
    return monitor::monitor_snapshot_json(*snapshot);
}

}  // namespace

std::span<const Binding> monitor_handlers() {
    static const Binding kMonitorHandlers[] = {
        bind_command("get_database_monitor", database_monitor),
        bind_command("get_mysql_monitor", database_monitor),
    };
    return kMonitorHandlers;
}

}  // namespace commands
