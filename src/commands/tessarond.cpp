#include "commands/command.h"
#include "storage/storage.h"

namespace commands {
namespace {

util::Result<std::string> tessarond_logout(const Args&) {
    storage::delete_session_file();
    return null_json();
}

constexpr Binding kTessarondHandlers[] = {
    {"tessarond_logout", tessarond_logout},
};

}  // namespace

std::span<const Binding> tessarond_handlers() { return kTessarondHandlers; }

}  // namespace commands
