#pragma once
// The plug-in commands that the front end may call. Every call whose name
// begins with "plugin:" is checked here before anything runs; the program's
// own named commands are not part of the table.

#include <string>
#include <string_view>
#include <unordered_set>

#include "util/result.h"

namespace shell {

struct PermissionTable {
    // Full names as the page addresses them: "plugin:window|start_dragging".
    std::unordered_set<std::string> allowed;
    // The only window label granted.
    std::string window_label;
};

// The table of this program: 108 commands granted to the window "main" for
// the embedded content only.
const PermissionTable& permission_table();

// Where a call comes from: the label of the calling window and whether the
// page it shows is our own embedded content.
struct CallOrigin {
    std::string_view window_label;
    bool local_content = false;
};

// Succeeds when the command may run; otherwise fails with
// "Command {name} not allowed by ACL", the name as called.
util::Status check_plugin_command(const PermissionTable& table, std::string_view full_name,
                                  const CallOrigin& origin);

// True when the address lies on the application's own origin
// ("app://localhost/..."), which is what local content means here.
bool is_app_origin(std::string_view uri);

}  // namespace shell
