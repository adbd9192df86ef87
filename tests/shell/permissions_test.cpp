// The permission check of plug-in commands, as a table of calls.

#include "shell/permissions.h"

#include <gtest/gtest.h>

namespace {

// Runs the plug-in command check against the table that permission_table() returns, without a
// window or a page. One test pins the table's size, label and a sample of names; the next hands
// that table, a command name and a call origin to check_plugin_command and reads the status and
// error text that come back. The last covers is_app_origin, which judges from an address alone
// whether content is the application's own.
TEST(PermissionTable, GrantsTheHundredAndEightCommandsOfTheFrontEnd) {
    const auto& table = shell::permission_table();
    // The exact count makes a command added or removed on its own fail here, even when it is not
    // among the names sampled below.
    EXPECT_EQ(table.allowed.size(), 108u);
    EXPECT_EQ(table.window_label, "main");
    for (const char* name :
         {"plugin:window|start_dragging", "plugin:window|is_maximized", "plugin:event|listen",
          "plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:shell|open",
          "plugin:process|restart", "plugin:updater|check", "plugin:updater|download_and_install",
          "plugin:app|shell_version", "plugin:tray|set_show_menu_on_left_click"}) {
        EXPECT_TRUE(table.allowed.contains(name)) << name;
    }
}

TEST(PermissionCheck, DecidesByNameLabelAndOrigin) {
    const auto& table = shell::permission_table();
    const shell::CallOrigin ours{"main", true};
    struct Case {
        const char* name;
        shell::CallOrigin origin;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:window|minimize", ours, true},
        {"plugin:updater|download_and_install", ours, true},
        {"plugin:path|join", ours, true},
        // not in the table
        {"plugin:window|set_title", ours, false},
        {"plugin:window|hide", ours, false},
        {"plugin:window|create", ours, false},
        {"plugin:shell|execute", ours, false},
        {"plugin:window|Minimize", ours, false},  // exact case
        {"plugin:window|minimize ", ours, false},
        // unknown plug-in or malformed names
        {"plugin:fs|read_file", ours, false},
        {"plugin:", ours, false},
        {"plugin:window", ours, false},
        // wrong window or not our content
        {"plugin:window|minimize", {"other", true}, false},
        {"plugin:window|minimize", {"main", false}, false},
        {"plugin:dialog|open", {"main", false}, false},
    };
    for (const auto& c : cases) {
        auto status = shell::check_plugin_command(table, c.name, c.origin);
        EXPECT_EQ(status.has_value(), c.allowed) << c.name;
        // error() may only be read on a refusal. When a call was wrongly granted, the line above
        // has already recorded it and the loop goes on.
        if (!c.allowed && !status) {
            EXPECT_EQ(status.error().message(),
                      std::string("Command ") + c.name + " not allowed by ACL");
        }
    }
}

TEST(PermissionCheck, LocalContentMeansTheApplicationsOrigin) {
    const std::pair<const char*, bool> cases[] = {
        {"app://localhost/index.html", true},
        {"app://localhost/settings?x=1", true},
        {"app://localhost", true},
        {"app://localhost.evil/index.html", false},
        {"app://localhost@evil/index.html", false},
        {"app://localhost:1/index.html", false},
        {"app://other/index.html", false},
        {"http://localhost/index.html", false},
        {"about:blank", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& [uri, ours] : cases) EXPECT_EQ(shell::is_app_origin(uri), ours) << uri;
}

}  // namespace
