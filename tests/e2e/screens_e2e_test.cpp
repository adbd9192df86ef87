// The schema screens in the real window, on the test servers: the monitor
// watching MariaDB and PostgreSQL while another session sleeps, the database
// overview's diagram of a real schema with a composite foreign key, and a
// table dropped from the sidebar after its name is typed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "support/command_calls.h"
#include "support/invoke_process.h"
#include "window.h"

namespace fs = std::filesystem;
using e2e::answer_save_dialog;
using e2e::Json;
// What tessarond-invoke answers (its objects keep their keys' order).
using IJson = test_support::Json;

namespace {

// Pasted as it stands into SQL, selectors and page scripts, so it must stay a plain identifier
// that needs no quoting in any of them.
constexpr const char* kDatabase = "tsq_e2e_screens";

// A page expression for the row of a saved connection.
std::string row_of(const std::string& id) {
    // The id lands in a double-quoted attribute value inside a single-quoted script string, so it
    // must hold neither quote. The expression is null while the row is not drawn.
    return "document.querySelector('[data-connection-id=\"" + id +
           "\"] [data-testid=\"connection-row\"]')";
}

// The tests share one window, one MariaDB schema and the order they are written in: the image
// export uses the screen the diagram test leaves, and the DROP TABLE test takes away one of the
// twelve tables that earlier tests count, so it stays last. The window is driven through driver_,
// while setup_ is a second process of the program that builds, checks and drops the schema without
// the page.
class ScreensEndToEnd : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        if (!make_home()) return;
        ASSERT_FALSE(e2e::environment("TSQ_MARIADB_HOST").empty())
            << "the MariaDB test server is needed";
        ASSERT_FALSE(e2e::environment("TSQ_PG_HOST").empty())
            << "the PostgreSQL test server is needed";

        // The saved connections, and the schema, made through the program's own commands.
        setup_ = std::make_unique<test_support::InvokeProcess>();
        // This connection is saved without a database, since its first statements drop and create
        // the one the tests use. The teardown recognises it by that.
        admin_id_ = test_support::save_connection(*setup_,
                                                  IJson(e2e::mariadb_connection("Administración")));
        const std::string& admin_id = admin_id_;
        ASSERT_EQ(setup_->call("connect_db", {{"connectionId", admin_id}}),
                  IJson({{"ok", nullptr}}));
        // Clears what a run that ended before its teardown may have left; the CREATE DATABASE
        // below would fail on it.
        run(admin_id, std::string("DROP DATABASE IF EXISTS ") + kDatabase);
        run(admin_id, std::string("CREATE DATABASE ") + kDatabase);
        // Twelve tables: a composite key, and a chain of ten tables on it.
        run(admin_id,
            "CREATE TABLE region (country CHAR(2), code INT, name VARCHAR(40), "
            "PRIMARY KEY (country, code))",
            kDatabase);
        // Must follow region, whose primary key it references. The key's own columns are country
        // and region_code, and those are the names the diagram test expects on the link.
        run(admin_id,
            "CREATE TABLE customer (id INT PRIMARY KEY, country CHAR(2), region_code INT, "
            "CONSTRAINT fk_customer_region FOREIGN KEY (country, region_code) "
            "REFERENCES region (country, code))",
            kDatabase);
        // Each of these tables references customer itself, not the table before it. With region
        // and customer that makes 2 + 10 = 12 tables, and with customer's own key 1 + 10 = 11
        // links, the numbers the diagram test waits for.
        for (int i = 1; i <= 10; ++i) {
            const std::string n = std::to_string(i);
            run(admin_id,
                "CREATE TABLE item_" + n + " (id INT PRIMARY KEY, customer_id INT, note TEXT, " +
                    "CONSTRAINT fk_item_" + n +
                    " FOREIGN KEY (customer_id) REFERENCES customer (id))",
                kDatabase);
        }
        mysql_id_ = test_support::save_connection(
            *setup_, IJson(e2e::mariadb_connection("MariaDB pantallas", kDatabase)));
        pg_id_ = test_support::save_connection(
            *setup_, IJson(e2e::postgres_connection("PostgreSQL pantallas", "postgres")));
        // A connection that names a database of its own; the tests only read there.
        pg_template_id_ = test_support::save_connection(
            *setup_, IJson(e2e::postgres_connection("PostgreSQL plantilla", "template1")));
        ASSERT_FALSE(mysql_id_.empty());
        ASSERT_FALSE(pg_id_.empty());
        ASSERT_FALSE(pg_template_id_.empty());

        // Started once the connections are saved, as the program reads them at its start. The
        // listener added next lives in this page and gathers content security policy violations
        // for the whole suite; loading the page anew would lose it.
        start_window("webdriver-screens.log", row_of(mysql_id_));
        // Every request the page makes, to tell later that none left the program.
        driver_->execute(R"JS(
            window.__tsq_violations = [];
            document.addEventListener("securitypolicyviolation",
              (e) => window.__tsq_violations.push(`${e.effectiveDirective} ${e.blockedURI}`));
            return true;)JS");
    }

    // The window goes first, so that it no longer uses the schema when setup_ drops it, and setup_
    // goes after the drop it carries out. The pointers are static and would otherwise keep their
    // objects past the suite.
    static void TearDownTestSuite() {
        driver_.reset();
        // Null when the setup returned before making it, for want of a home or of a test server.
        if (setup_) {
            IJson list = setup_->call("list_connections");
            for (const auto& c : list["ok"]) {
                // Picks the administration connection: connected, and with no database of its own.
                // The one named "MariaDB pantallas", which the last test also connects in setup_,
                // names a database and is passed over.
                if (c["is_connected"] == true && c["database"].is_null()) {
                    run(c["id"].get<std::string>(),
                        std::string("DROP DATABASE IF EXISTS ") + kDatabase);
                }
            }
        }
        setup_.reset();
        WindowSuite::TearDownTestSuite();
    }

    // A failed ASSERT leaves this function but not its caller: the failure is recorded with the
    // statement and its answer, and the caller's next statement still runs.
    static void run(const std::string& id, const std::string& sql, const std::string& db = "") {
        IJson answer = test_support::execute_query(*setup_, id, sql, std::nullopt, db);
        ASSERT_TRUE(answer.contains("ok")) << sql << ": " << answer.dump();
    }

    // Connects in the page, as the connection row's click would, and waits for the row to show it.
    static void connect_and_show(const std::string& id) {
        // Several tests call this for the same MariaDB connection in the same window, so
        // connecting again must answer "ok" too.
        ASSERT_EQ(connect_in_page(id), "ok");
        wait_for(row_of(id) + "?.querySelector('[data-connected=\"true\"]')");
    }

    // Picks the connection in the sidebar, then the monitor tab of the title bar.
    static void watch(const std::string& id) {
        // Has no `?.`, so the row must already be drawn; connect_and_show sees to that. Choosing
        // the connection comes first because the monitor opens on the chosen one.
        driver_->execute(row_of(id) + ".click(); return true;");
        driver_->execute(R"JS(
            [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.trim() === "Monitor").click();
            return true;)JS");
        // monitor_tabs and running_in_queue look for the tabs at once, without waiting, and rely
        // on this wait.
        wait_for("document.querySelector('[data-screen=\"MonitorView\"] [role=\"tablist\"]')");
    }

    // The labels of the monitor's tabs.
    static Json monitor_tabs() {
        return driver_->execute(
            "return [...document.querySelectorAll('[data-screen=\"MonitorView\"] [role=\"tab\"]')]"
            ".map((t) => t.textContent);");
    }

    // Opens the monitor's query queue and waits for a running statement that
    // holds `text`.
    static Json running_in_queue(const std::string& text) {
        driver_->execute(R"JS(
        [...document.querySelectorAll('[data-screen="MonitorView"] [role="tab"]')]
          .find((t) => t.textContent === "Cola de consultas").click();
        return true;)JS");
        // `text` is matched literally inside a single-quoted script string, so its parentheses
        // need no escape, unlike in process_row_matching. The statement has to be still running
        // when the queue shows it, or the wait finds nothing.
        return wait_for(
            "[...document.querySelectorAll('[data-queue-section=\"Ejecutándose\"] [data-process]')]"
            ".map((r) => r.innerText).find((t) => t.includes('" +
            text + "'))");
    }

    // A page expression for the test database's row under the MariaDB connection.
    static std::string database_row() {
        return "document.querySelector('[data-connection-id=\"" + mysql_id_ +
               "\"] [data-database=\"" + kDatabase + "\"]')";
    }

    // Opens the MariaDB connection's row, unless its databases are already in
    // sight, and waits for the test database's row.
    static void show_database_row() {
        // Becomes `if (!<database row>) <connection row>.click()`: the check and the click run in
        // one script, so the page can't change between them.
        driver_->execute("if (!" + database_row() + ") " + row_of(mysql_id_) +
                         ".click(); return true;");
        wait_for(database_row());
    }

    // Right-clicks the element of the page expression `target` at height `y`
    // and picks `item` in its menu.
    static void pick_from_menu(const std::string& target, int y, const std::string& item) {
        // A dispatched event moves no pointer, so it carries its own coordinates. It has to bubble
        // to reach a handler placed higher up, which is where React listens.
        driver_->execute(target +
                         ".dispatchEvent(new MouseEvent(\"contextmenu\", { bubbles: true, "
                         "clientX: 80, clientY: " +
                         std::to_string(y) + " })); return true;");
        wait_for("document.querySelector('[role=\"menu\"]')");
        // The item travels as a script argument, so its text needs no escaping. It must equal the
        // whole label once trimmed, for example "Exportar SQL…" with its single ellipsis
        // character.
        driver_->execute(
            "[...document.querySelectorAll('[role=\"menuitem\"]')]"
            ".find((m) => m.textContent.trim() === arguments[0]).click(); return true;",
            Json::array({item}));
    }

    // Presses "Actualizar" until the process table holds a row matching `pattern`.
    static Json process_row_matching(const std::string& pattern) {
        // Looks at the rows first and presses the button afterwards, so a press shows its effect
        // in a later round, 300 ms on. After 20 seconds it answers an object with the pattern and
        // the rows last seen instead of a string, which is why callers check is_string() and print
        // the rest. `pattern` is a regular expression: "SLEEP\\(6\\)" in C++ reaches the page as
        // SLEEP\(6\) and matches literal parentheses.
        return driver_->execute_async(
            "const done = arguments[arguments.length - 1]; const re = new RegExp(arguments[0]);"
            "const started = Date.now();"
            "(function poll() {"
            "  const rows = [...document.querySelectorAll('[data-screen=\"MonitorView\"] "
            "[data-process]')].map((r) => r.innerText);"
            "  const hit = rows.find((t) => re.test(t));"
            "  if (hit) return done(hit);"
            "  if (Date.now() - started > 20000) return done({ missing: arguments[0], rows });"
            "  const b = [...document.querySelectorAll('[data-screen=\"MonitorView\"] button')]"
            "    .find((x) => x.textContent.trim() === 'Actualizar');"
            "  if (b && !b.disabled) b.click();"
            "  setTimeout(poll, 300);"
            "})();",
            Json::array({pattern}));
    }

    // Kept connected through the administration connection from the setup to the teardown, which
    // needs it for the last DROP DATABASE.
    static inline std::unique_ptr<test_support::InvokeProcess> setup_;
    static inline std::string mysql_id_;
    static inline std::string admin_id_;
    // Answers the administration connection, which names no database, so its caller passes
    // kDatabase along with the statement.
    static const std::string& mysql_id_admin() { return admin_id_; }
    static inline std::string pg_id_;
    static inline std::string pg_template_id_;
};

// Another session of the server, sleeping for `seconds` meanwhile.
class SleepingSession {
public:
    // The thread copies its arguments: the tests pass literals, whose temporary strings are gone
    // as soon as the constructor returns. How long the session sleeps is written in `sql`.
    SleepingSession(const std::string& id, const std::string& sql, const std::string& db)
        : thread_([id, sql, db] {
              // Has a process of its own, so setup_ is not used from two threads and the waiting
              // happens here rather than in the test. The answers are dropped: a failure shows as
              // a process row that does not turn up.
              test_support::InvokeProcess app;
              app.call("connect_db", {{"connectionId", id}});
              test_support::execute_query(app, id, sql, std::nullopt, db);
          }) {}
    // Waits for the statement to end, also when a failed ASSERT leaves the test early. Destroying
    // a thread that was not joined would end the whole test program.
    ~SleepingSession() { thread_.join(); }

private:
    std::thread thread_;
};

TEST_F(ScreensEndToEnd, TheMonitorShowsItsOwnConnectionAndASleepingSessionOnMariaDb) {
    connect_and_show(mysql_id_);
    watch(mysql_id_);
    Json tabs = monitor_tabs();
    EXPECT_EQ(tabs, Json::array({"Rendimiento", "Cola de consultas", "Usuarios y permisos"}));

    // The snapshot's own connection reads the process list.
    Json own = process_row_matching("SHOW FULL PROCESSLIST");
    ASSERT_TRUE(own.is_string()) << own.dump();

    // Started when the monitor is already drawn and answering, because the process table and the
    // queue both have to catch the statement within its six seconds.
    SleepingSession sleeper(mysql_id_, "SELECT SLEEP(6)", kDatabase);
    Json sleeping = process_row_matching("SLEEP\\(6\\)");
    ASSERT_TRUE(sleeping.is_string()) << sleeping.dump();
    EXPECT_NE(sleeping.get<std::string>().find(kDatabase), std::string::npos) << sleeping;

    // In the queue it runs, in the database of the monitor.
    Json running = running_in_queue("SLEEP(6)");
    EXPECT_TRUE(running.is_string()) << running.dump();
}

TEST_F(ScreensEndToEnd, TheMonitorShowsASleepingSessionOnPostgreSql) {
    connect_and_show(pg_id_);
    watch(pg_id_);
    Json title =
        wait_for("document.querySelector('[data-testid=\"monitor-process-title\"]')?.textContent");
    // rfind with position 0 tests the beginning of the text; what follows the last parenthesis is
    // left open.
    EXPECT_EQ(title.get<std::string>().rfind("Actividad (pg_stat_activity) (", 0), 0u) << title;
    Json tabs = monitor_tabs();
    // One tab fewer than on MariaDB: "Usuarios y permisos" is not expected here.
    EXPECT_EQ(tabs, Json::array({"Rendimiento", "Cola de consultas"}));

    SleepingSession sleeper(pg_id_, "SELECT pg_sleep(6)", "");
    Json sleeping = process_row_matching("pg_sleep\\(6\\)");
    ASSERT_TRUE(sleeping.is_string()) << sleeping.dump();
    Json running = running_in_queue("pg_sleep(6)");
    EXPECT_TRUE(running.is_string()) << running.dump();
}

// A tab on a PostgreSQL connection with no database chosen runs in the
// database the connection names, as a MySQL tab does.
TEST_F(ScreensEndToEnd, APostgreSqlTabWithNoDatabaseChosenRunsInTheConnectionsDatabase) {
    // The suite's other PostgreSQL connection names "postgres", so an answer of "template1" shows
    // that the name came from this connection.
    connect_and_show(pg_template_id_);
    driver_->execute(R"JS(
        [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Query").click();
        return true;)JS");
    // Waits for the editor to be mounted and marked ready, since the click and the key presses
    // below need it there.
    wait_for(
        R"(document.querySelector('[data-testid="sql-editor"][data-ready="true"] .monaco-editor'))");
    const std::string option =
        "select[aria-label=\"Conexión\"] option[value=\"" + pg_template_id_ + "\"]";
    wait_for("document.querySelector('" + option + "')");
    // WebDriver answers an element as an object with one entry, whose key is a fixed identifier
    // and whose value is the element's id. Taking the first value avoids spelling out that key.
    Json found = driver_->post("/element", {{"using", "css selector"}, {"value", option}});
    // Clicked through the driver rather than by setting the select's value in a script, so the
    // browser itself raises the change events the page listens for.
    driver_->post("/element/" + found.begin().value().get<std::string>() + "/click",
                  Json::object());
    wait_for("document.querySelector('select[aria-label=\"Conexión\"]').value === '" +
             pg_template_id_ + "'");
    EXPECT_EQ(driver_->execute("return document.querySelector('select[aria-label=\"Base de "
                               "datos\"]')?.value ?? '';"),
              "");

    found = driver_->post("/element",
                          {{"using", "css selector"}, {"value", ".monaco-editor .view-lines"}});
    // Gives the editor the keyboard: key actions go to whatever has the focus, not to an element
    // named in the request.
    driver_->post("/element/" + found.begin().value().get<std::string>() + "/click",
                  Json::object());
    driver_->post(
        "/actions",
        e2e::key_presses({{"a", true}, {"SELECT current_database()", false}, {e2e::kEnter, true}}));
    // The count has to be there first: an empty array counts as true in JavaScript, so without
    // that check the wait could end with no cells, before the result is drawn.
    Json cells = wait_for(
        "document.querySelector('[data-testid=\"result-count\"]') && "
        "[...document.querySelectorAll('[data-testid=\"data-grid\"] [role=\"gridcell\"]')]"
        ".map((c) => c.textContent)");
    EXPECT_EQ(cells, Json::array({"template1"})) << cells.dump();
}

TEST_F(ScreensEndToEnd, TheDiagramDrawsEveryLinkOfARealSchema) {
    connect_and_show(mysql_id_);
    // The database row's "Información de la base" opens its overview.
    show_database_row();
    pick_from_menu(database_row(), 200, "Información de la base");
    // Two tables and the ten item tables. The comparison gives true itself, which is what the wait
    // answers.
    Json listed = wait_for(
        "document.querySelectorAll('[data-screen=\"DatabaseOverviewScreen\"] "
        "[data-overview-table]')"
        ".length === 12");
    ASSERT_EQ(listed, true);
    driver_->execute(R"JS(
        [...document.querySelectorAll('[data-screen="DatabaseOverviewScreen"] button')]
          .find((b) => b.textContent.trim() === "Diagrama").click();
        return true;)JS");
    wait_for("document.querySelectorAll('.react-flow__node').length === 12");
    // Null until eleven links are drawn, so a diagram still filling up is not compared. The ids
    // are sorted because the order of the elements is no part of the test.
    Json edges = wait_for(R"(
        (() => { const ids = [...document.querySelectorAll('.react-flow__edge')].map((e) => e.getAttribute('data-id')).sort();
                 return ids.length === 11 ? ids : null; })())");
    Json expected = Json::array({"customer-fk_customer_region"});
    // The order of JavaScript's sort(), which compares text: "item_1-" comes before "item_10"
    // because '-' precedes '0', and both come before "item_2".
    for (int i : {1, 10, 2, 3, 4, 5, 6, 7, 8, 9}) {
        expected.push_back("item_" + std::to_string(i) + "-fk_item_" + std::to_string(i));
    }
    EXPECT_EQ(edges, expected);
    Json label = wait_for(
        "[...document.querySelectorAll('.react-flow__edge-text')].map((t) => t.textContent)"
        ".find((t) => t === 'country, region_code')");
    EXPECT_EQ(label, "country, region_code");
    EXPECT_EQ(driver_->execute(
                  "return document.querySelector('[data-testid=\"diagram-counts\"]').textContent;"),
              "12 tablas · 11 relaciones");
    // The FK badges come from the keys: both columns of the composite one.
    Json badges = driver_->execute(R"JS(
        return [...document.querySelectorAll('[data-diagram-table="customer"] [data-column]')]
          .map((c) => c.getAttribute('data-column') + ':' + c.querySelector('[data-badge]').getAttribute('data-badge'));)JS");
    // Each column of customer belongs to a key, so each has a badge to read; a column without one
    // would make the script above throw.
    EXPECT_EQ(badges, Json::array({"id:PK", "country:FK", "region_code:FK"}));

    // The asset server answers the image capture's cache-busting addresses
    // with the file itself, and an unknown one with the page (status 200).
    Json fetched = driver_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        Promise.all(["/tessarond-logo2.svg?1700000000000", "/nothing-here.png?x=1"].map((u) =>
          fetch(u).then(async (r) => [r.status, r.headers.get("content-type"), (await r.text()).slice(0, 5)])))
          .then(done, (e) => done(String(e)));)JS");
    // Each entry holds the status, the content type and the first five characters of the body. If
    // a fetch fails, the script answers a single string instead of the two lists.
    EXPECT_EQ(fetched[0][0], 200);
    EXPECT_EQ(fetched[0][1], "image/svg+xml");
    EXPECT_EQ(fetched[0][2], "<svg ");
    EXPECT_EQ(fetched[1][0], 200);
    // Status 200 alone does not tell a found file from an unknown one, so the beginning of the
    // body does: "<svg " for the image, "<!doc" for the page.
    EXPECT_EQ(fetched[1][2], "<!doc");
    EXPECT_EQ(driver_->execute("return window.__tsq_violations;"), Json::array());
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error, so callers check what they got.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts the first byte highest: 0x01 0x02 gives 1 * 256 + 2 = 258. The caller makes sure that at +
// length stays within `bytes`, and `length` is at most 4, or the first bytes would be shifted out.
std::uint32_t big_endian(const std::string& bytes, size_t at, size_t length) {
    std::uint32_t value = 0;
    for (size_t i = 0; i < length; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Width and height from a JPEG's start-of-frame segment.
std::pair<std::uint32_t, std::uint32_t> jpeg_size(const std::string& bytes) {
    // Skips the two-byte start-of-image marker that opens a JPEG.
    size_t at = 2;
    // The furthest byte read below is at + 8, the second one of the width, so the bound covers it.
    while (at + 9 < bytes.size()) {
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        const std::uint32_t length = big_endian(bytes, at + 2, 2);
        // Frame headers of baseline, extended and progressive pictures. Other segments are stepped
        // over.
        if (marker >= 0xC0 && marker <= 0xC2) {
            // After the marker and the length comes one byte of precision, then the height at + 5
            // and the width at + 7; the pair is answered the other way round, width first.
            return {big_endian(bytes, at + 7, 2), big_endian(bytes, at + 5, 2)};
        }
        // A segment's length counts its own two bytes but not the two of the marker. A first
        // segment of length 16 at 2 puts the next one at 2 + 2 + 16 = 20.
        at += 2 + length;
    }
    // No frame header found: a size of zero, which the comparison with the diagram's extent then
    // rejects.
    return {0, 0};
}

// Opens no screen of its own, so running it alone, or in another order, leaves its first wait
// without a diagram.
TEST_F(ScreensEndToEnd, TheDiagramIsSavedAsPngAndJpegThroughTheNativeDialog) {
    // The diagram of the previous test is still on screen.
    wait_for("document.querySelectorAll('.react-flow__node').length === 12");
    // The picture is the whole diagram, whatever the view shows: every card
    // (none of these lists scrolls), with margins of 40 around and 84 under
    // them for the mark.
    Json extent = driver_->execute(R"JS(
        let [left, top, right, bottom] = [Infinity, Infinity, -Infinity, -Infinity];
        for (const node of document.querySelectorAll('.react-flow__node')) {
          const m = new DOMMatrixReadOnly(getComputedStyle(node).transform);
          left = Math.min(left, m.m41);
          top = Math.min(top, m.m42);
          right = Math.max(right, m.m41 + node.offsetWidth);
          bottom = Math.max(bottom, m.m42 + node.offsetHeight);
        }
        return [right - left + 80, bottom - top + 40 + 84];)JS");
    const fs::path folder = *home_ / "imagenes";
    fs::create_directories(folder);

    struct Case {
        const char* button;
        const char* typed;
        const char* saved;
        const char* toast;
    };
    // A bare name gets the format's extension, while a typed one is kept, capitals included. The
    // three saved names differ, so the wait for a file cannot be met by one from an earlier round.
    for (const Case& c : {Case{"PNG", "esquema", "esquema.png", "Diagrama guardado (PNG)"},
                          Case{"JPG", "otro.jpg", "otro.jpg", "Diagrama guardado (JPEG)"},
                          Case{"JPG", "esquema.JPG", "esquema.JPG", "Diagrama guardado (JPEG)"}}) {
        SCOPED_TRACE(c.button);
        driver_->execute(
            "[...document.querySelectorAll('[data-screen=\"DatabaseOverviewScreen\"] button')]"
            ".find((b) => b.textContent.trim() === arguments[0]).click(); return true;",
            Json::array({c.button}));
        const auto asked = std::chrono::steady_clock::now();
        e2e::answer_save_dialog("Exportar diagrama", (folder / c.typed).string());
        const auto answered = std::chrono::steady_clock::now();
        // The file appears once its bytes are written (it is written whole, then renamed).
        const fs::path file = folder / c.saved;
        // Up to 600 * 50 ms = 30 seconds. Running out is no failure by itself; the checks after it
        // show what is missing.
        for (int i = 0; i < 600 && !fs::exists(file); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Taken after a wait in steps of 50 ms, so the printed figure can be late by about one
        // step.
        const auto saved = std::chrono::steady_clock::now();
        Json toast = wait_for(
            "[...document.querySelectorAll('[data-testid=\"toast-message\"]')].map((t) => "
            "t.textContent).find((t) => t === '" +
            std::string(c.toast) + "')");
        EXPECT_EQ(toast, c.toast);
        // The figure the benchmark asks for: from the dialog's answer to the file on disk.
        std::cout << "[ figure   ] " << c.button << " export in the real window: "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(saved - answered).count()
                  << " ms (dialog "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(answered - asked).count()
                  << " ms)\n";

        const std::string bytes = read_file(folder / c.saved);
        std::string listing;
        // Names what the folder really holds, so a failure shows a file saved under another name.
        for (const auto& e : fs::directory_iterator(folder))
            listing += e.path().filename().string() + " ";
        // The PNG branch reads up to byte 23, so a shorter file must stop the test here.
        ASSERT_GT(bytes.size(), 24u) << listing;
        std::pair<std::uint32_t, std::uint32_t> size;
        if (std::string(c.button) == "PNG") {
            EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
            // Eight bytes of signature, four of length and four of chunk type come before the
            // header's fields: the width is at 16 and the height at 20.
            size = {big_endian(bytes, 16, 4), big_endian(bytes, 20, 4)};
        } else {
            EXPECT_EQ(bytes.substr(0, 3), std::string("\xff\xd8\xff", 3));
            size = jpeg_size(bytes);
        }
        // The picture has two pixels for each unit of the page: cards spanning 900 give 900 + 80 =
        // 980, so about 1960 pixels. The 4 leaves room for rounding.
        EXPECT_NEAR(size.first, extent[0].get<double>() * 2, 4);
        EXPECT_NEAR(size.second, extent[1].get<double>() * 2, 4);
    }
    // The bare name typed in the first round must have become "esquema.png", with no second file
    // left under the name without extension.
    EXPECT_FALSE(fs::exists(folder / "esquema"));
    // Everything the page loaded came from the program itself.
    Json foreign = driver_->execute(R"JS(
        return performance.getEntriesByType("resource").map((e) => e.name)
          .filter((n) => !n.startsWith("app://localhost/") && !n.startsWith("data:"));)JS");
    EXPECT_EQ(foreign, Json::array());
    EXPECT_EQ(driver_->execute("return window.__tsq_violations;"), Json::array());
}

TEST_F(ScreensEndToEnd, TheExportDialogWritesTheSameDumpAsSqlAndAsZip) {
    // The doubled quote is SQL's way of writing O'Brien. The row goes in before the exports, so
    // that the dump has a quote to escape.
    run(mysql_id_admin(), "INSERT INTO region VALUES ('ES', 1, 'Madrid'), ('IE', 2, 'O''Brien')",
        kDatabase);
    connect_and_show(mysql_id_);
    show_database_row();
    const fs::path folder = *home_ / "copias";
    fs::create_directories(folder);

    // Both rounds type the same bare name, so the extension the dialog adds is what keeps the two
    // files apart.
    for (const char* format : {"sql", "zip"}) {
        SCOPED_TRACE(format);
        pick_from_menu(database_row(), 200, "Exportar SQL…");
        wait_for("document.querySelector('[role=\"dialog\"] select[aria-label=\"Salida\"]')");
        Json option = driver_->post(
            "/element", {{"using", "css selector"},
                         {"value", std::string("select[aria-label=\"Salida\"] option[value=\"") +
                                       format + "\"]"}});
        driver_->post("/element/" + option.begin().value().get<std::string>() + "/click",
                      Json::object());
        driver_->execute(R"JS(
            [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === "Exportar").click();
            return true;)JS");
        // A bare name: the dialog adds the format's extension.
        e2e::answer_save_dialog("Guardar exportación SQL", (folder / "copia").string());
        // The ending is part of the match because the toast of the first round may still be in
        // sight during the second.
        Json toast = wait_for(
            "[...document.querySelectorAll('[data-testid=\"toast-message\"]')].map((t) => "
            "t.textContent).find((t) => t.startsWith('Exportadas 12 tabla(s) → ') && "
            "t.endsWith('." +
            std::string(format) + "'))");
        EXPECT_EQ(toast, "Exportadas 12 tabla(s) → " + (folder / "copia").string() + "." + format);
        // The next round waits for this same select, and a dialog still closing would satisfy it
        // too early.
        wait_for("!document.querySelector('[role=\"dialog\"] select[aria-label=\"Salida\"]')");
    }
    const std::string dump = read_file(folder / "copia.sql");
    EXPECT_NE(dump.find("CREATE TABLE `region`"), std::string::npos);
    // The dump writes the quote with a backslash, O\'Brien, not doubled as in the INSERT.
    EXPECT_NE(dump.find("O\\'Brien"), std::string::npos);
    const fs::path unpacked = folder / "unpacked.sql";
    // unzip -p writes the content to its standard output, so the test need not know the name
    // inside the archive.
    ASSERT_EQ(std::system(("unzip -p '" + (folder / "copia.zip").string() + "' > '" +
                           unpacked.string() + "'")
                              .c_str()),
              0);
    // Compares two separate exports byte for byte, so the dump may hold nothing that changes from
    // one to the next, such as the time.
    EXPECT_EQ(read_file(unpacked), dump);
}

TEST_F(ScreensEndToEnd, DropTableAsksTheTypedNameAndTheTableIsGone) {
    connect_and_show(mysql_id_);
    const std::string table_row = "document.querySelector('[data-connection-id=\"" + mysql_id_ +
                                  "\"] [data-table=\"item_10\"]')";
    // Whatever the earlier tests left open or closed: the table's row in sight.
    show_database_row();
    // Clicks the database's row only when the table is not in sight yet; show_database_row has
    // made sure that the row is there.
    driver_->execute("if (!" + table_row + ") " + database_row() + ".click(); return true;");
    wait_for(table_row);
    pick_from_menu(table_row, 300, "DROP TABLE");
    wait_for("document.querySelector('[role=\"alertdialog\"] input')");
    Json disabled = driver_->execute(R"JS(
        return [...document.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent === "Eliminar").disabled;)JS");
    // Read before the name is typed: the button must not work until then.
    EXPECT_EQ(disabled, true);
    // Typed the way a person types: React hears the input events.
    const std::string input = driver_
                                  ->post("/element", {{"using", "css selector"},
                                                      {"value", "[role=\"alertdialog\"] input"}})
                                  .begin()
                                  .value()
                                  .get<std::string>();
    // Sends the text as key presses to that element. Setting the value from a script would not
    // raise the events the dialog needs to enable its button.
    driver_->post("/element/" + input + "/value", {{"text", "item_10"}});
    driver_->execute(R"JS(
        [...document.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent === "Eliminar").click();
        return true;)JS");
    wait_for("!" + table_row);
    // The sidebar alone would only show what the page believes, so setup_, a separate process,
    // asks the server. Until now this test suite has connected just the administration connection
    // there.
    ASSERT_EQ(setup_->call("connect_db", {{"connectionId", mysql_id_}}), IJson({{"ok", nullptr}}));
    // In LIKE the underscore stands for any one character, which does no harm here: no other table
    // has a name of that shape.
    IJson tables = test_support::execute_query(*setup_, mysql_id_, "SHOW TABLES LIKE 'item_10'",
                                               std::nullopt, kDatabase);
    ASSERT_TRUE(tables.contains("ok")) << tables.dump();
    EXPECT_EQ(tables["ok"]["rows"], IJson::array());
}

}  // namespace
