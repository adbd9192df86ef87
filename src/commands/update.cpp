// The update check the shell's update notice asks for.

#include "cloud/cloud.h"
#include "commands/command.h"

namespace commands {
namespace {

util::Result<std::string> tessarond_check_update() {
    TRY_ASSIGN(cloud::UpdateInfo info, cloud::check_for_update());
    return json_text(cloud::update_info_json(info));
}

}  // namespace

std::span<const Binding> update_handlers() {
    static const Binding kUpdateHandlers[] = {
        bind_command("tessarond_check_update", tessarond_check_update),
    };
    return kUpdateHandlers;
}

}  // namespace commands
