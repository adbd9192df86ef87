#include "shell/window.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "platform/file.h"
#include "shell/bridge.h"
#include "shell/downloads.h"

namespace shell {
namespace {

constexpr guint kResizeEventDelayMs = 100;

gboolean emit_resized(gpointer) {
    Runtime& rt = runtime();
    rt.resize_timer = 0;
    if (rt.closed) return G_SOURCE_REMOVE;
    util::Json payload = {{"width", rt.last_width}, {"height", rt.last_height}};
    emit_to_page(std::string(kWindowResized), util::json_compact(payload));
    return G_SOURCE_REMOVE;
}

// Dragging an edge floods configure events: the page hears of the change at
// most once per delay.
void schedule_resized(Runtime& rt) {
    if (rt.resize_timer == 0)
        rt.resize_timer = g_timeout_add(kResizeEventDelayMs, emit_resized, nullptr);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer) {
    Runtime& rt = runtime();
    if (event->width != rt.last_width || event->height != rt.last_height) {
        rt.last_width = event->width;
        rt.last_height = event->height;
        schedule_resized(rt);
    }
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer) {
    Runtime& rt = runtime();
    constexpr auto kWatched = GdkWindowState(
        GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED);
    if ((event->changed_mask & kWatched) != 0) {
        rt.last_state = event->new_window_state;
        schedule_resized(rt);
    }
    return FALSE;
}

// The title bar's drag asks for a move with the press that started it.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer) {
    Runtime& rt = runtime();
    if (event->type == GDK_BUTTON_PRESS) {
        rt.press = {true, event->button, static_cast<int>(event->x_root),
                    static_cast<int>(event->y_root), event->time};
    }
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer) {
    runtime().press.held = false;
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer) {
    Runtime& rt = runtime();
    rt.closed = true;
    gtk_main_quit();
}

// The page asked to close (window.close, or WebDriver ending its session).
void on_view_close(WebKitWebView*, gpointer) {
    Runtime& rt = runtime();
    if (!rt.closed && rt.window != nullptr) gtk_widget_destroy(GTK_WIDGET(rt.window));
}

bool navigation_allowed(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view address(uri);
    // Blank and srcdoc frames inherit the page's origin; they never leave it.
    return is_app_origin(address) || address == "about:blank" || address == "about:srcdoc";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            if (uri != nullptr && is_page_blob(uri)) {
                webkit_policy_decision_download(decision);
                return TRUE;
            }
            if (navigation_allowed(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        // No second window: links meant for one go to the system's handler.
        webkit_policy_decision_ignore(decision);
        if (uri != nullptr && may_open_externally(uri)) {
            if (auto opened = open_externally(uri); !opened) {
                std::fprintf(stderr, "[tessarond-sql] %s\n", opened.error().message().c_str());
            }
        }
        return TRUE;
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    return TRUE;
}

#if TESSAROND_TEST_BUILD
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
    Runtime& rt = runtime();
    return rt.closed ? nullptr : rt.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    Runtime& rt = runtime();
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(rt.context->identity.package_name).c_str());
    webkit_application_info_set_version(info, 0, 1, 6);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// WebKitWebDriver starts the program with the address of its inspector
// server in the environment; only the test build listens for it.
bool started_by_webdriver() {
    const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
    return server != nullptr && *server != '\0';
}
#endif

std::string web_data_folder(const char* base) {
    return std::string(base) + "/tessarond-sql/webview";
}

}  // namespace

bool may_open_externally(std::string_view address) {
    static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)",
                                    std::regex::ECMAScript);
    // A whole match: "." stops at line breaks, so no control line reaches
    // the handler program.
    return std::regex_match(address.begin(), address.end(), pattern);
}

util::Status open_externally(const std::string& address) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        std::string message = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return util::fail(fmt::format("failed to open {}: {}", address, message));
    }
    return {};
}

util::Status create_main_window(Runtime& rt, const WindowHooks& hooks) {
    const WindowSettings& settings = rt.context->windows.front();

    GdkPixbuf* icon = gdk_pixbuf_new_from_data(rt.context->default_icon.data(), GDK_COLORSPACE_RGB,
                                               TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);

    // Local storage (the front end's settings) survives restarts.
    const std::string data_folder = web_data_folder(g_get_user_data_dir());
    const std::string cache_folder = web_data_folder(g_get_user_cache_dir());
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_folder.c_str(),
                                        "base-cache-directory", cache_folder.c_str(), nullptr);
    rt.web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    save_downloads_to_folder(rt.web_context);
    // What the web process loads to take large answers without copying them
    // (page_extension/), beside the program; without it they come in pieces.
    if (auto program = platform::executable_path()) {
        const std::filesystem::path folder = program->parent_path() / "web-extensions";
        std::error_code error;
        if (std::filesystem::exists(folder / "libtessarond-page.so", error)) {
            webkit_web_context_set_web_extensions_directory(rt.web_context, folder.c_str());
        }
    }

    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(rt.web_context, scheme.c_str(), hooks.on_request,
                                           nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(rt.web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

#if TESSAROND_TEST_BUILD
    rt.automation = started_by_webdriver();
    if (rt.automation) {
        webkit_web_context_set_automation_allowed(rt.web_context, TRUE);
        g_signal_connect(rt.web_context, "automation-started", G_CALLBACK(on_automation_started),
                         nullptr);
    }
#endif

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(hooks.script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string signal = fmt::format("script-message-received::{}", bridge::kHandlerName);
    g_signal_connect(content, signal.c_str(), G_CALLBACK(hooks.on_message), nullptr);
    if (!webkit_user_content_manager_register_script_message_handler(
            content, std::string(bridge::kHandlerName).c_str())) {
        return util::fail("cannot register the bridge's message handler");
    }

    WebKitSettings* view_settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(view_settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
#if TESSAROND_DEBUG_BUILD
    webkit_settings_set_enable_developer_extras(view_settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(view_settings, FALSE);
#endif
#if TESSAROND_TEST_BUILD
    // Page errors show up in the end-to-end tests' logs.
    webkit_settings_set_enable_write_console_messages_to_stdout(view_settings, TRUE);
#endif

    rt.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", rt.web_context,
                                           "user-content-manager", content, "settings",
                                           view_settings, "is-controlled-by-automation",
                                           rt.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(view_settings);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    rt.window = GTK_WINDOW(window);
    gtk_window_set_title(rt.window, settings.title.c_str());
    gtk_window_set_default_size(rt.window, settings.width, settings.height);
    // The minimum is the page's: as a size request of the view, GTK adds
    // the client-side frame around it (geometry hints would count the
    // frame's invisible margins in).
    gtk_widget_set_size_request(GTK_WIDGET(rt.view), settings.min_width, settings.min_height);
    if (settings.centred) gtk_window_set_position(rt.window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(rt.window, settings.resizable ? TRUE : FALSE);
    if (!settings.decorations) {
        if (gdk_screen_is_composited(gtk_window_get_screen(rt.window))) {
            // A client-side title bar that is never shown: no system title
            // bar, while the frame keeps its shadow and resize edges in a
            // see-through margin.
            GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            gtk_widget_set_no_show_all(titlebar, TRUE);
            gtk_window_set_titlebar(rt.window, titlebar);
        } else {
            // Without a compositor that margin cannot be see-through: GTK
            // paints it as a solid light band around the page. The window
            // goes without a frame; the page's title bar still moves and
            // maximises it, and the window manager's own means resize it.
            gtk_window_set_decorated(rt.window, FALSE);
        }
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(rt.view));

    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
    g_signal_connect(rt.view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
    g_signal_connect(rt.view, "button-release-event", G_CALLBACK(on_button_release), nullptr);
    g_signal_connect(rt.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(rt.view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(rt.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(rt.view, "close", G_CALLBACK(on_view_close), nullptr);

    const std::string address = fmt::format("{}/{}", kAppOrigin, settings.content);
    webkit_web_view_load_uri(rt.view, address.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(rt.window);
    return {};
}

}  // namespace shell
