#pragma once
// The state of the running window shell. Everything here belongs to the GTK
// main thread; other threads reach it only through post_to_main.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/shell.h"
#include "shell/updater.h"

namespace shell {

using Reply = std::function<void(util::Result<std::string>)>;

struct ButtonPress {
    bool held = false;
    guint button = 0;
    int x_root = 0;
    int y_root = 0;
    guint32 time = 0;
};

struct Runtime {
    std::shared_ptr<AppContext> context;
    CommandHandler handler;
    std::set<PluginKind> plugins;

    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    bool closed = false;
    bool automation = false;

    ButtonPress press;
    int last_width = 0;
    int last_height = 0;
    GdkWindowState last_state = GdkWindowState(0);
    guint resize_timer = 0;

    // How the program was started, kept for the restart.
    std::string executable;
    std::vector<std::string> arguments;

    // The update found by the last check, installed by download_and_install.
    std::optional<updater::UpdateOffer> offer;
    bool installing = false;
};

// The one runtime of the process; only valid on the main thread while the
// shell runs.
Runtime& runtime();

// Runs `task` on the GTK main thread (at once when called there).
void post_to_main(std::function<void()> task);

// A reply that answers the page's call `id` exactly once, from any thread; a
// reply dropped without an answer rejects the call instead of leaving the
// page waiting.
Reply make_reply(std::uint64_t id, std::string command);

// Runs `script` in the page (main thread only).
void run_page_script(const std::string& script);

// Plug-in commands ("plugin:NAME|CMD") that passed the permission check.
void run_plugin_command(Runtime& rt, const std::string& name, const util::Json& args, Reply reply);

// Emits an event to the page from any thread.
void emit_to_page(const std::string& name, const std::string& payload_json);

inline constexpr std::string_view kWindowResized = "tessarond://window-resized";

// The native dialogs of the dialog plug-in.
void dialog_open(Runtime& rt, const util::Json& args, Reply reply, bool save);
void dialog_message(Runtime& rt, const util::Json& args, Reply reply);

}  // namespace shell
