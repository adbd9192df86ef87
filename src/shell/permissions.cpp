/*
 * Flattens a fixed list of grants into one set of full command names and tests each plug-in call
 * against it. permission_table builds the set on its first use and hands out the same object
 * afterwards. In the bridge, is_app_origin judges the page's address, its answer travels in
 * CallOrigin, and check_plugin_command weighs that together with the window label and the name. A
 * grant only lets a call through: run_plugin_command may still answer that the command is not
 * supported.
 */
#include "shell/permissions.h"

#include <fmt/format.h>

#include <array>

#include "shell/context.h"

namespace shell {
namespace {

struct PluginGrant {
    std::string_view plugin;
    // A view of an array that lives as long as kGrants, because the list is written in place
    // there. A PluginGrant built inside a function and returned would point at an array that is
    // gone.
    std::initializer_list<std::string_view> commands;
};

// The grant: the core default sets (path, event, window, webview, app, image,
// resources, menu, tray), the window controls, and the default sets of the
// dialog, shell, process and updater plug-ins.
const std::array<PluginGrant, 13> kGrants{{
    {"app",
     {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
      "remove_listener", "supports_multiple_windows"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp",
      "is_checked",
      "set_checked",
      "set_icon"}},
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
      "set_show_menu_on_left_click"}},
    {"webview",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window",
     {"get_all_windows",
      "scale_factor",
      "inner_position",
      "outer_position",
      "inner_size",
      "outer_size",
      "is_fullscreen",
      "is_minimized",
      "is_maximized",
      "is_focused",
      "is_decorated",
      "is_resizable",
      "is_maximizable",
      "is_minimizable",
      "is_closable",
      "is_visible",
      "is_enabled",
      "title",
      "current_monitor",
      "primary_monitor",
      "monitor_from_point",
      "available_monitors",
      "cursor_position",
      "theme",
      "is_always_on_top",
      "activity_name",
      "scene_identifier",
      "internal_toggle_maximize",
      "close",
      "minimize",
      "maximize",
      "unmaximize",
      "toggle_maximize",
      "start_dragging"}},
    {"dialog", {"message", "open", "save"}},
    {"shell", {"open"}},
    {"process", {"exit", "restart"}},
    {"updater", {"check", "download", "install", "download_and_install"}},
}};

}  // namespace

const PermissionTable& permission_table() {
    static const PermissionTable table = [] {
        PermissionTable t;
        // Compared with the label in CallOrigin, which the bridge takes from the first window of
        // the context; under any other label every plug-in command is refused.
        t.window_label = "main";
        for (const auto& grant : kGrants) {
            // "window" and "close" become "plugin:window|close". The plug-in has to be part of the
            // key, since names repeat: "set_icon" is granted for both menu and tray.
            for (auto command : grant.commands)
                t.allowed.insert(fmt::format("plugin:{}|{}", grant.plugin, command));
        }
        return t;
    }();
    return table;
}

util::Status check_plugin_command(const PermissionTable& table, std::string_view full_name,
                                  const CallOrigin& origin) {
    // All three conditions must hold, and the name must match exactly: "plugin:window|set_title"
    // fails even from the right page and window. The string for the lookup is only built once the
    // first two tests have passed.
    const bool allowed = origin.local_content && origin.window_label == table.window_label &&
                         table.allowed.contains(std::string(full_name));
    if (!allowed) return util::fail(fmt::format("Command {} not allowed by ACL", full_name));
    return {};
}

bool is_app_origin(std::string_view uri) {
    // WebKit hands back normalised addresses, so a prefix that ends at the
    // first "/" of the path pins scheme, host and the absence of a port or
    // user part ("app://localhost.evil/", "app://localhost@x/" do not match).
    const std::string prefix = std::string(kAppOrigin) + "/";
    // The second test admits the bare origin without a slash, which the prefix cannot match.
    return uri.starts_with(prefix) || uri == kAppOrigin;
}

}  // namespace shell
