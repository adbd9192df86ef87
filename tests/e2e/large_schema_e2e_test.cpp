// A database of a few hundred tables and a table of a hundred columns in the
// real window, on real SQLite files: the sidebar and the grid draw only what
// is in view and still reach every row and column by scrolling and by the
// keyboard, and the diagram of one database leaves the moment the screen
// names another.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "window.h"

using e2e::Json;

namespace {

constexpr int kTables = 300;
constexpr int kWideColumns = 100;
constexpr int kWideRows = 60;

std::string padded(int n) {
    std::string text = std::to_string(n);
    return std::string(text.size() < 3 ? 3 - text.size() : 0, '0') + text;
}

// Tables g_000 … g_299, each after the first with a key to the one before
// it, and `ancha`: an id and a hundred text columns.
std::string big_schema() {
    std::string script = "BEGIN;";
    for (int i = 0; i < kTables; ++i) {
        script += "CREATE TABLE g_" + padded(i) + " (id INTEGER PRIMARY KEY, v TEXT";
        if (i > 0) script += ", prev INTEGER REFERENCES g_" + padded(i - 1) + "(id)";
        script += ");";
    }
    script += "CREATE TABLE ancha (id INTEGER PRIMARY KEY";
    for (int c = 1; c < kWideColumns; ++c) script += ", c" + padded(c) + " TEXT";
    script += ");";
    for (int r = 1; r <= kWideRows; ++r) {
        script += "INSERT INTO ancha VALUES (" + std::to_string(r);
        for (int c = 1; c < kWideColumns; ++c) script += ", 'v" + padded(r) + "_" + padded(c) + "'";
        script += ");";
    }
    return script + "COMMIT;";
}

// The text of one cell of the SQLite file.
std::string sqlite_text(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out = "<none>";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            out = text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

class LargeSchemaEndToEnd : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        if (!make_home()) return;
        big_path_ = (home() / "grande.db").string();
        const std::string other = (home() / "otra.db").string();
        e2e::make_sqlite_database(big_path_, big_schema());
        e2e::make_sqlite_database(other,
                                  "CREATE TABLE o_uno (id INTEGER PRIMARY KEY);"
                                  "CREATE TABLE o_dos (id INTEGER PRIMARY KEY, "
                                  "uno INTEGER REFERENCES o_uno(id));");
        Json big = e2e::saved_sqlite_connection("grande", "Grande", big_path_);
        big["database"] = "main";
        Json small = e2e::saved_sqlite_connection("otra", "Otra", other);
        small["database"] = "main";
        save_connections(Json::array({big, small}));
        start_window("webdriver-large-schema.log");
    }

    // Opens the connection's row once: it connects, and the database it
    // names shows its tables in the tree and its overview.
    static void open_connection(const std::string& id) {
        const std::string item = "document.querySelector('[data-connection-id=\"" + id + "\"]')";
        if (driver_->execute("return " + item + ".getAttribute('aria-expanded') === 'true';") !=
            true)
            click("[data-connection-id=\"" + id + "\"] [data-testid=\"connection-row\"]");
        wait_for(item + ".querySelector('[data-table]')");
    }

    // The sidebar's scroll box moved to `top` (a script expression).
    static void scroll_tree(const std::string& top) {
        driver_->execute(
            "const box = document.querySelector('[role=\"tree\"]').parentElement; "
            "box.scrollTop = " +
            top + "; return true;");
    }

    // The names of the sidebar's table rows in the page, in order.
    static Json drawn_tables() {
        return driver_->execute(
            "return [...document.querySelectorAll('[data-connection-id=\"grande\"] "
            "[data-table]')].map((e) => e.getAttribute('data-table'));");
    }

    static inline std::string big_path_;
};

TEST_F(LargeSchemaEndToEnd, TheSidebarDrawsTheRowsInViewAndTabReachesEveryOther) {
    open_connection("grande");
    wait_for("document.querySelector('[data-table=\"g_000\"]')");
    const Json first = drawn_tables();
    EXPECT_LT(first.size(), 150u) << first.dump();
    EXPECT_EQ(first.front(), "ancha");

    // The scroll box's end draws the last tables, and not the first.
    scroll_tree("box.scrollHeight");
    wait_for("document.querySelector('[data-table=\"g_299\"]')");
    const Json last = drawn_tables();
    EXPECT_LT(last.size(), 150u);
    EXPECT_EQ(std::find(last.begin(), last.end(), Json("g_000")), last.end()) << last.dump();

    // Tab and Shift+Tab, as real key presses, go row by row past the rows
    // drawn at first; the focused row stays drawn when the list scrolls away.
    scroll_tree("0");
    wait_for("document.querySelector('[data-table=\"g_000\"]')");
    driver_->execute("document.querySelector('[data-table=\"ancha\"]').focus(); return true;");
    std::string tabs;
    for (int i = 0; i < 120; ++i) tabs += "\xee\x80\x84";  // Tab
    keys({{tabs, false}});
    const std::string focused = "document.activeElement?.getAttribute('data-table')";
    EXPECT_EQ(wait_for(focused + " === 'g_119' && " + focused), "g_119");
    // Shift+Tab: Shift (U+E008) held around a Tab (U+E004).
    const Json back = Json::array({{{"type", "keyDown"}, {"value", "\xee\x80\x88"}},
                                   {{"type", "keyDown"}, {"value", "\xee\x80\x84"}},
                                   {{"type", "keyUp"}, {"value", "\xee\x80\x84"}},
                                   {{"type", "keyUp"}, {"value", "\xee\x80\x88"}}});
    driver_->post(
        "/actions",
        {{"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", back}}})}});
    EXPECT_EQ(wait_for(focused + " === 'g_118' && " + focused), "g_118");
    scroll_tree("box.scrollHeight");
    wait_for("document.querySelector('[data-table=\"g_299\"]')");
    EXPECT_EQ(driver_->execute("return " + focused + ";"), "g_118");
    const Json scrolled = drawn_tables();
    EXPECT_NE(std::find(scrolled.begin(), scrolled.end(), Json("g_118")), scrolled.end());

    // The tree keeps its roles.
    EXPECT_EQ(driver_->execute("return document.querySelector('[data-connection-id=\"grande\"]')"
                               ".getAttribute('role') + ' ' + document.querySelector("
                               "'[data-connection-id=\"grande\"]').getAttribute('aria-expanded');"),
              "treeitem true");
}

TEST_F(LargeSchemaEndToEnd, TheGridDrawsTheColumnsInViewAndAnEditReachesAFarOne) {
    open_connection("grande");
    scroll_tree("0");
    wait_for("document.querySelector('[data-table=\"ancha\"]')");
    click("[data-table=\"ancha\"]");
    const std::string grid =
        "document.querySelector('[data-screen=\"TableView\"] [role=\"grid\"]')";
    wait_for(grid + "?.querySelector('[role=\"gridcell\"][data-row=\"0\"][data-col=\"1\"]')");
    const std::string columns_drawn =
        "[...new Set([..." + grid +
        ".querySelectorAll('[data-testid=\"grid-body\"] [role=\"gridcell\"]')].map((e) => "
        "Number(e.dataset.col)))]";
    const Json start = driver_->execute("return " + columns_drawn + ";");
    EXPECT_LT(start.size(), 30u) << start.dump();

    // Scrolled to the right: the far columns, and not the first.
    driver_->execute(grid + ".scrollLeft = 90 * 150; return true;");
    wait_for(grid + ".querySelector('[role=\"gridcell\"][data-row=\"0\"][data-col=\"95\"]')");
    const Json right = driver_->execute("return " + columns_drawn + ";");
    EXPECT_LT(right.size(), 30u) << right.dump();
    EXPECT_EQ(std::find(right.begin(), right.end(), Json(1)), right.end()) << right.dump();

    // A sort by a far column, descending, then an edit of its first row.
    const std::string header =
        "[...document.querySelectorAll('[role=\"columnheader\"]')].find("
        "(h) => h.getAttribute('title') === 'c095')";
    click_element(element_of(header), "c095's header");
    click_element(element_of(header), "c095's header");
    wait_for(grid +
             ".querySelector('[role=\"gridcell\"][data-row=\"0\"][data-col=\"95\"]')"
             ".textContent === 'v060_095'");
    pointer_click(
        element_of(grid + ".querySelector('[role=\"gridcell\"][data-row=\"0\"][data-col=\"95\"]')"),
        0, 2);
    const std::string editor = "document.querySelector('input[aria-label=\"Editar c095\"]')";
    element_of(editor);
    driver_->execute(editor + ".select(); return true;");
    keys({{"nuevo", false}, {e2e::kEnter, false}});
    // The row written is the one shown first: the last by c095.
    std::string written;
    for (int i = 0; i < 300 && written != "nuevo"; ++i) {
        written = sqlite_text(big_path_, "SELECT c095 FROM ancha WHERE id = 60");
        if (written != "nuevo") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(written, "nuevo");
    EXPECT_EQ(sqlite_text(big_path_, "SELECT c094 FROM ancha WHERE id = 60"), "v060_094");
}

TEST_F(LargeSchemaEndToEnd, TheDiagramOfTheDatabaseLeftLeavesAtOnce) {
    open_connection("grande");
    scroll_tree("0");
    pointer_click(element("[data-connection-id=\"grande\"] [data-database=\"main\"]"), 2);
    click_element(element_of("[...document.querySelectorAll('[role=\"menuitem\"]')].find((e) => "
                             "e.textContent.trim() === 'Información de la base')"),
                  "Información de la base");
    wait_for(
        "document.querySelector('[data-screen=\"DatabaseOverviewScreen\"] h1 + div')?.textContent "
        "=== 'Grande'");
    press_in_page("Diagrama", "[data-screen=\"DatabaseOverviewScreen\"]");
    wait_for("document.querySelectorAll('[data-diagram-table]').length === 60");

    // From here on every change of the page is looked at: no moment may show
    // the other database's name over these cards, or offer to save them.
    driver_->execute(R"JS(
        window.__seen = { stale: 0, saveable: 0, loading: 0 };
        const look = () => {
          const screen = document.querySelector('[data-screen="DatabaseOverviewScreen"]');
          const named = screen?.querySelector('h1 + div')?.textContent;
          if (named !== 'Otra') return;
          const old = screen.querySelectorAll('[data-diagram-table^="g_"]').length;
          const fresh = screen.querySelectorAll('[data-diagram-table^="o_"]').length;
          const png = [...screen.querySelectorAll('button')].find((b) => b.textContent.trim() === 'PNG');
          if (old > 0) window.__seen.stale++;
          // Offered while no diagram of it has answered (no count shown yet).
          const counted = screen.querySelector('[data-testid="diagram-counts"]');
          if ((old > 0 || !counted) && png && !png.disabled) window.__seen.saveable++;
          if (fresh === 0 && screen.textContent.includes('Generando diagrama')) window.__seen.loading++;
        };
        window.__watch = new MutationObserver(look);
        window.__watch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
        return true;)JS");

    // Otra's row connects it and opens the overview of the database it names.
    open_connection("otra");
    wait_for("document.querySelectorAll('[data-diagram-table^=\"o_\"]').length === 2");
    const Json seen = driver_->execute("window.__watch.disconnect(); return window.__seen;");
    EXPECT_EQ(seen["stale"], 0) << seen.dump();
    EXPECT_EQ(seen["saveable"], 0) << seen.dump();
    EXPECT_GT(seen["loading"].get<int>(), 0) << seen.dump();
    EXPECT_EQ(wait_for("document.querySelector('[data-testid=\"diagram-counts\"]')?.textContent"),
              "2 tablas · 1 relaciones");
    EXPECT_EQ(driver_->execute("return [...document.querySelectorAll('[data-screen="
                               "\"DatabaseOverviewScreen\"] button')].find((b) => "
                               "b.textContent.trim() === 'PNG').disabled;"),
              false);
}

}  // namespace
