// list_mysql_client_libraries: which client libraries the connection dialog
// can offer, and whether each one's file is present. Runs on the calling
// thread: it only probes a few files and never loads a library.
#include "commands/command.h"
#include "db/db.h"

namespace commands {
namespace {

Result<std::string> list_mysql_client_libraries() {
    util::Json list = util::Json::array();
    for (const auto& info : db::list_mysql_client_libraries()) {
        util::Json entry = util::Json::object();
        entry["id"] = info.id;
        entry["label"] = info.label;
        entry["available"] = info.available;
        list.push_back(std::move(entry));
    }
    return json_text(list);
}

}  // namespace

std::span<const Binding> client_library_handlers() {
    static const Binding kHandlers[] = {
        bind_command("list_mysql_client_libraries", list_mysql_client_libraries),
    };
    return kHandlers;
}

}  // namespace commands
