#pragma once
// The fixture of every real-window suite: one program for the whole suite, in
// a home of its own, and the few ways a test reaches into its page. How the
// window starts, how a connection is saved, how an element is found and how
// the page is waited on are written here once.
//
// A suite derives from WindowSuite and, in its SetUpTestSuite:
//
//     if (!make_home()) return;  // false without the X server of scripts/test-e2e
//     set_environment("HOME", home().string());    // optional
//     save_sqlite_connection("id", "Name", file);  // optional: connections.json
//     start_window("webdriver-mine.log");          // started, and drawn
//     id_ = save_connection_in_page(e2e::mariadb_connection("Maria"));  // optional
//
// WindowSuite::TearDownTestSuite closes the window, gives the environment
// back and removes the home; a suite with more to undo ends its own with it.
// Each test finds the window in `driver_` (WindowSuite::SetUp fails a test
// whose suite could not start it; a suite's own SetUp calls it first).
//
// In the page: wait_for (a script expression), invoke (a command through
// the bridge), connect_in_page, element / element_by / element_of (the
// driver's reference to an element), click / click_by / click_element /
// click_button (real clicks), press_in_page (a click from the page's side),
// pointer_click / hover, type_into, keys, open_query_tab, wait_for_toast /
// close_toasts / dismiss_toast, shot (a screenshot), open_table (a table
// from the connection tree).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "program.h"
#include "support/build_dirs.h"
#include "support/invoke_process.h"

namespace e2e {

// A variable of the test's environment, empty when it is not set.
inline std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// save_connection's input for the MariaDB test server (TSQ_MARIADB_*), shown
// as `name`, on `database` (null: none, the tree lists them all).
inline Json mariadb_connection(const std::string& name, const Json& database = nullptr) {
    const std::string port = environment("TSQ_MARIADB_PORT");
    return {{"name", name},
            {"host", environment("TSQ_MARIADB_HOST")},
            {"port", port.empty() ? 0 : std::stoi(port)},
            {"user", environment("TSQ_MARIADB_USER")},
            {"password", environment("TSQ_MARIADB_PASSWORD")},
            {"database", database},
            {"db_type", "mysql"},
            {"mysql_client_lib", "libmariadb"}};
}

// save_connection's input for the PostgreSQL test server's cluster without
// TLS (TSQ_PG_*), shown as `name`, on `database`.
inline Json postgres_connection(const std::string& name, const std::string& database) {
    const std::string port = environment("TSQ_PG_NOTLS_PORT");
    return {{"name", name},
            {"host", environment("TSQ_PG_HOST")},
            {"port", port.empty() ? 0 : std::stoi(port)},
            {"user", environment("TSQ_PG_USER")},
            {"password", environment("TSQ_PG_PASSWORD")},
            {"database", database},
            {"db_type", "postgresql"},
            {"pg_ssl_mode", "disable"}};
}

// Opens, in the connection tree, `connection` and then its database
// `database` (the first one listed when empty) while they are closed, until
// `table` is listed, waiting with `wait`; answers the page expression of the
// table's entry.
inline std::string shown_table_entry(WebDriver& driver,
                                     const std::function<Json(const std::string&)>& wait,
                                     const std::string& connection, const std::string& table,
                                     const std::string& database) {
    const std::string scope =
        "document.querySelector('[data-connection-id=\"" + connection + "\"]')";
    const std::string entry = scope + "?.querySelector('[data-table=\"" + table + "\"]')";
    const std::string db_row = scope + "?.querySelector('[data-database" +
                               (database.empty() ? std::string() : "=\"" + database + "\"") + "]')";
    if (driver.execute("return !!(" + entry + ");") != true) {
        // A click on a row opens it or closes it: each is clicked only
        // while closed, since a connection that names its database may
        // already be opening it (its tables still on their way).
        driver.execute("if (" + scope + ".getAttribute('aria-expanded') !== 'true') " + scope +
                       ".querySelector('[data-testid=\"connection-row\"]').click(); "
                       "return true;");
        wait("(" + entry + ") || " + db_row);
        driver.execute("const e = " + entry + "; const d = " + db_row +
                       "; if (!e && d.parentElement.getAttribute('aria-expanded') !== "
                       "'true') d.click(); return true;");
    }
    return entry;
}

// A statement's lines without their trailing commas, sorted: an index
// dropped and added again stands after the others.
inline std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(text.substr(at, end - at));
    out.push_back(text.substr(at));
    for (auto& line : out)
        if (!line.empty() && line.back() == ',') line.pop_back();
    std::sort(out.begin(), out.end());
    return out;
}

// The condition that the table view shows `table`.
inline std::string table_view_of(const std::string& table) {
    return "document.querySelector('[data-testid=\"table-name\"]')?.textContent === " +
           Json(table).dump();
}

class WindowSuite : public ::testing::Test {
protected:
    // ---- Set-up, from a suite's SetUpTestSuite ----

    // A new home for the suite's program: its XDG folders in the environment
    // the program inherits. False (and the suite fails) without an X server.
    static bool make_home() {
        if (std::getenv("DISPLAY") == nullptr) {
            ADD_FAILURE() << "run through scripts/test-e2e (needs an X server)";
            return false;
        }
        home_ = std::make_unique<test_support::TempDir>();
        environment_ = std::make_unique<ProgramEnvironment>();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const std::filesystem::path folder = home() / name;
            std::filesystem::create_directories(folder);
            environment_->set(name, folder.string());
        }
        return true;
    }

    static std::filesystem::path home() { return home_->path(); }

    // A variable the program started next inherits; the old value comes
    // back when the suite ends, so that the suites after it start as before.
    static void set_environment(const std::string& key, const std::string& value) {
        environment_->set(key, value);
    }

    // The saved connections the program finds at its start (connections.json).
    static void save_connections(const Json& connections) {
        e2e::save_connections(home(), connections);
    }
    // One saved SQLite connection on `file`, the only one; `database` is
    // the database the connection names (null: none).
    static void save_sqlite_connection(const std::string& id, const std::string& name,
                                       const std::string& file, const Json& database = nullptr) {
        Json saved = saved_sqlite_connection(id, name, file);
        saved["database"] = database;
        save_connections(Json::array({saved}));
    }

    // Starts the program of this build under a new driver whose log is
    // `log_name`, and waits until the page has drawn and `ready` (a script
    // expression, when given) holds.
    static void start_window(const std::string& log_name, const std::string& ready = "") {
        shot_prefix_ = log_name.substr(0, log_name.rfind('.'));
        if (shot_prefix_.rfind("webdriver-", 0) == 0) shot_prefix_.erase(0, 10);
        driver_ = start_program(log_name, home());
        log_path_ = driver_log(log_name, home()).string();
        wait_for_root(*driver_);
        if (!ready.empty()) wait_for(ready);
    }

    // The program started again in the same window's place, with `args`
    // after its name, and drawn.
    static void restart_window(const Json& args = Json::array()) {
        driver_->end_session();
        driver_->start_session(program_path(), args);
        wait_for_root(*driver_);
    }

    // Closes the window (which ends the program), gives the environment back
    // and removes the home.
    static void TearDownTestSuite() {
        driver_.reset();
        environment_.reset();
        home_.reset();
    }

    void SetUp() override { ASSERT_NE(driver_, nullptr) << "the program did not start"; }

    // ---- In the page ----

    // Waits in the page until `condition` (a script expression; one that
    // throws counts as not yet) holds, and answers its value. A wait that
    // ends without it names the condition and what the page showed.
    static Json wait_for(const std::string& condition) { return wait_in_page(*driver_, condition); }

    // A native command through the page's bridge, as the front end calls it:
    // {"ok": true, "value": ...} or {"ok": false, "err": message}.
    static Json invoke(const std::string& command, const Json& args = Json::object()) {
        return driver_->execute_async(R"JS(
            const done = arguments[arguments.length - 1];
            window.__TESSAROND_BRIDGE__.invoke(arguments[0], arguments[1])
              .then((value) => done({ ok: true, value: value ?? null }),
                    (e) => done({ ok: false, err: String(e?.message ?? e) }));)JS",
                                      Json::array({command, args}));
    }

    // Saves a connection through the bridge, as the connection dialog does
    // (`input` as save_connection takes it): its id, or "" after a failure
    // that names the answer.
    static std::string save_connection_in_page(const Json& input) {
        const Json saved = invoke("save_connection", {{"input", input}});
        EXPECT_EQ(saved["ok"], true) << saved.dump();
        return saved["ok"] == true ? saved["value"].get<std::string>() : std::string();
    }

    // Connects the saved connection `id` through the bridge, as a click on
    // its row does: "ok", or what the connection answered.
    static std::string connect_in_page(const std::string& id) {
        const Json answer = invoke("connect_db", {{"connectionId", id}});
        return answer["ok"] == true ? "ok" : answer["err"].get<std::string>();
    }

    // A new query tab from the title bar's "Query", once `loaded` (a script
    // expression) says its code editor has loaded; by default, once one
    // editor of the page has.
    static void open_query_tab(
        const std::string& loaded =
            R"(document.querySelector('[data-testid="sql-editor"][data-ready="true"] .monaco-editor'))") {
        driver_->execute(R"JS(
            [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Query").click();
            return true;)JS");
        wait_for(loaded);
    }

    // The driver's reference to the first element `value` finds by `using`
    // ("css selector", "xpath"), found at once.
    static std::string element_by(const std::string& using_, const std::string& value) {
        const Json found = driver_->post("/element", {{"using", using_}, {"value", value}});
        return found.begin().value().get<std::string>();
    }
    // The first element the CSS selector finds, once there is one.
    static std::string element(const std::string& css) {
        wait_for("document.querySelector(" + Json(css).dump() + ")");
        return element_by("css selector", css);
    }
    // The element a script expression answers, once it answers one.
    static std::string element_of(const std::string& expression) {
        return wait_for(expression).at(kElementKey).get<std::string>();
    }

    // A real click (the driver's, at the element's middle) on the element
    // with the driver's reference `id`; a click that fails leaves a picture
    // of the window in the screenshots folder.
    static void click_element(const std::string& id, const std::string& what) {
        try {
            driver_->post("/element/" + id + "/click", Json::object());
        } catch (const std::exception& e) {
            shot(shot_prefix_ + "-failed-click");
            throw std::runtime_error("clicking " + what + ": " + e.what());
        }
    }
    // A real click on the first element `value` finds by `using`, found at once.
    static void click_by(const std::string& using_, const std::string& value) {
        click_element(element_by(using_, value), value);
    }
    // A real click on the first element the CSS selector finds, once there is one.
    static void click(const std::string& css) { click_element(element(css), css); }
    // A real click on the enabled button (or tab) inside `scope` (a CSS
    // selector; the whole page when empty) whose text, trimmed, is `text`.
    static void click_button(const std::string& text, const std::string& scope = "") {
        const std::string target =
            wait_for("(() => { const b = [...document.querySelectorAll(" +
                     Json(scope.empty() ? std::string("button") : scope + " button").dump() +
                     ")].find((b) => b.textContent.trim() === " + Json(text).dump() +
                     " && !b.disabled); if (!b) return null; b.dataset.e2eTarget = "
                     "String(++window.__e2eTargets || (window.__e2eTargets = 1)); return "
                     "b.dataset.e2eTarget; })()")
                .get<std::string>();
        click("[data-e2e-target=\"" + target + "\"]");
    }

    // The mouse moved onto the middle of the element with the driver's
    // reference `id`, then `steps` (WebDriver pointer actions) done there.
    static Json pointer(const std::string& id, const std::vector<Json>& steps) {
        Json actions = Json::array({{{"type", "pointerMove"},
                                     {"duration", 0},
                                     {"origin", {{kElementKey, id}}},
                                     {"x", 0},
                                     {"y", 0}}});
        for (const auto& s : steps) actions.push_back(s);
        return driver_->post("/actions",
                             {{"actions", Json::array({{{"type", "pointer"},
                                                        {"id", "mouse"},
                                                        {"parameters", {{"pointerType", "mouse"}}},
                                                        {"actions", actions}}})}});
    }
    // `times` presses of mouse `button` (0 the main one, 2 the menu's) on
    // the element with the driver's reference `id`, one right after the
    // other: 2 is a double click.
    static void pointer_click(const std::string& id, int button = 0, int times = 1) {
        std::vector<Json> steps;
        for (int i = 0; i < times; ++i) {
            steps.push_back({{"type", "pointerDown"}, {"button", button}});
            steps.push_back({{"type", "pointerUp"}, {"button", button}});
        }
        pointer(id, steps);
    }
    static void hover(const std::string& id) { pointer(id, {}); }

    // Opens `table` from the connection tree (see shown_table_entry) with a
    // real click, and waits until the table view shows it.
    static void open_table(const std::string& connection, const std::string& table,
                           const std::string& database = "") {
        pointer_click(
            element_of(shown_table_entry(*driver_, wait_for, connection, table, database)));
        wait_for(table_view_of(table));
    }

    // Presses, from within the page (an element.click(), no pointer: it need
    // not be in sight), the first button inside `scope` (a CSS selector)
    // whose text, trimmed, is `text`.
    static void press_in_page(const std::string& text, const std::string& scope) {
        driver_->execute(
            "[...document.querySelectorAll(arguments[0] + ' button')]"
            ".find((b) => b.textContent.trim() === arguments[1]).click(); return true;",
            Json::array({scope, text}));
    }

    // Types into the (empty) input the selector finds, once there is one, key by key.
    static void type_into(const std::string& css, const std::string& text) {
        driver_->post("/element/" + element(css) + "/value", {{"text", text}});
    }
    // Key presses to whatever has the focus: each group's text, with Control
    // held around it when asked.
    static void keys(const std::vector<std::pair<std::string, bool>>& groups) {
        driver_->post("/actions", key_presses(groups));
    }

    // Waits until a toast shows `text`.
    static void wait_for_toast(const std::string& text) {
        wait_for(
            "[...document.querySelectorAll('[data-testid=\"toast-message\"]')].some((t) => "
            "t.textContent === " +
            Json(text).dump() + ")");
    }
    // Closes the toasts shown so far and waits until they have left: they are
    // drawn above the screens and dialogs and would take the presses meant
    // for what lies below, and the next wait for a toast sees a new one.
    static void close_toasts() {
        wait_for(
            "(() => { document.querySelectorAll('[data-toast-type] button[aria-label=\"Cerrar\"]')"
            ".forEach((b) => b.click()); return "
            "document.querySelectorAll('[data-toast-type]').length === 0; })()");
    }

    // Waits until a toast shows `text`, then closes the toasts.
    static void dismiss_toast(const std::string& text) {
        wait_for_toast(text);
        close_toasts();
    }

    // The window as the driver sees it, as `name`.png in the screenshots
    // folder (TSQ_E2E_SCREENSHOTS, else screenshots/ in the build).
    static void shot(const std::string& name) {
        const std::string data = driver_->get("/screenshot").get<std::string>();
        std::string bytes;
        unsigned buffer = 0;
        int bits = 0;
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (char c : data) {
            const char* at = c == '\0' ? nullptr : std::strchr(alphabet, c);
            if (c == '=' || at == nullptr) continue;
            buffer = buffer << 6 | static_cast<unsigned>(at - alphabet);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<char>(buffer >> bits & 0xff));
            }
        }
        const char* folder = std::getenv("TSQ_E2E_SCREENSHOTS");
        const std::filesystem::path out =
            (folder ? std::filesystem::path(folder) : test_support::binary_dir() / "screenshots") /
            (name + ".png");
        std::filesystem::create_directories(out.parent_path());
        std::ofstream(out, std::ios::binary) << bytes;
        std::printf("screenshot: %s\n", out.c_str());
    }

    // The key under which WebDriver answers an element.
    static constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

    static inline std::unique_ptr<test_support::TempDir> home_;
    static inline std::unique_ptr<ProgramEnvironment> environment_;
    static inline std::unique_ptr<WebDriver> driver_;
    // The driver's log, which also holds the page's console (the test build
    // writes it there).
    static inline std::string log_path_;
    static inline std::string shot_prefix_;
};

}  // namespace e2e
