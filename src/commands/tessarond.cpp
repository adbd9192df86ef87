#include "commands/command.h"
#include "storage/storage.h"

namespace commands {
namespace {

util::Result<std::string> tessarond_logout() {
    storage::delete_session_file();
    return null_json();
}

}  // namespace

std::span<const Binding> tessarond_handlers() {
    static const Binding kTessarondHandlers[] = {
        bind_command("tessarond_logout", tessarond_logout),
    };
    return kTessarondHandlers;
}

}  // namespace commands
