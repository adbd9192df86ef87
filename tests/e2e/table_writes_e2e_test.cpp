// Writes of the table screen in the real window, each checked by the
// server's own bytes: copies of rows of tables without a key on MariaDB,
// PostgreSQL and SQLite; index options and comment line breaks kept by the
// designer on MariaDB; and each shortcut the grid's menu shows, pressed
// while the grid has the focus.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "program.h"
#include "support/invoke_process.h"
#include "window.h"

using e2e::Json;

namespace {

constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

class TableWrites : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "run through scripts/test-e2e (needs an X server)";
        home_ = std::make_unique<test_support::TempDir>();
        e2e::use_xdg_folders_under(home_->path());
        db_path_ = *home_ / "grid.db";
        driver_ = e2e::start_on_sqlite_file(home_->path(), db_path_,
                                            "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                                            "INSERT INTO t VALUES (1, 'uno'), (2, 'dos');"
                                            // No key, and a column that takes the name rowid.
                                            "CREATE TABLE nk(rowid TEXT, v TEXT);"
                                            "INSERT INTO nk VALUES ('r', 'a'), ('r', 'b');",
                                            "local", "Local", "webdriver-table-writes.log");
    }
    static void TearDownTestSuite() {
        if (driver_ != nullptr && !maria_.empty())
            query(maria_, "", "DROP DATABASE IF EXISTS tw_e2e");
        driver_.reset();
        home_.reset();
    }
    void SetUp() override { ASSERT_NE(driver_, nullptr) << "the program did not start"; }

    // Waits until `condition` (a script expression) holds, for up to 15 s,
    // and answers its value; one that never holds names the toasts shown.
    static Json wait_for(const std::string& condition) {
        Json value = driver_->execute_async(
            "const done = arguments[arguments.length - 1]; const end = Date.now() + 15000;"
            "(function poll() { let value; try { value = (" +
            condition +
            "); } catch (e) { value = null; } if (value) done(value); else if (Date.now() > end) "
            "done(null); else setTimeout(poll, 25); })();");
        if (value.is_null()) {
            Json toasts = driver_->execute(
                "return [...document.querySelectorAll('[data-testid=\"toast-message\"]')].map((t) "
                "=> t.textContent).concat([document.querySelectorAll('[data-draft]').length, "
                "document.activeElement?.outerHTML.slice(0, 120) ?? '']);");
            throw std::runtime_error("waited in vain for " + condition + "; toasts " +
                                     toasts.dump());
        }
        return value;
    }
    static std::string element(const std::string& expression) {
        return wait_for(expression).at(kElement).get<std::string>();
    }
    static void pointer(const std::string& id, const std::vector<Json>& steps) {
        Json actions = Json::array({{{"type", "pointerMove"},
                                     {"duration", 0},
                                     {"origin", {{kElement, id}}},
                                     {"x", 0},
                                     {"y", 0}}});
        for (const auto& s : steps) actions.push_back(s);
        driver_->post("/actions",
                      {{"actions", Json::array({{{"type", "pointer"},
                                                 {"id", "mouse"},
                                                 {"parameters", {{"pointerType", "mouse"}}},
                                                 {"actions", actions}}})}});
    }
    static void click(const std::string& id, int button = 0) {
        pointer(id, {{{"type", "pointerDown"}, {"button", button}},
                     {{"type", "pointerUp"}, {"button", button}}});
    }
    static void hover(const std::string& id) { pointer(id, {}); }
    // Key presses as WebDriver actions: each entry is a list of keys held
    // together (the first ones down, the last pressed, all let go).
    static void chord(const std::vector<std::string>& keys) {
        Json actions = Json::array();
        for (const auto& k : keys) actions.push_back({{"type", "keyDown"}, {"value", k}});
        for (auto k = keys.rbegin(); k != keys.rend(); ++k)
            actions.push_back({{"type", "keyUp"}, {"value", *k}});
        driver_->post(
            "/actions",
            {{"actions",
              Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}});
    }
    static Json invoke(const std::string& command, const Json& args) {
        return driver_->execute_async(R"JS(
            const done = arguments[arguments.length - 1];
            window.__TESSAROND_BRIDGE__.invoke(arguments[0], arguments[1])
              .then((value) => done({ ok: true, value }), (e) => done({ ok: false, err: String(e?.message ?? e) }));)JS",
                                      Json::array({command, args}));
    }
    static Json query(const std::string& id, const std::string& database, const std::string& sql) {
        Json r =
            invoke("execute_query", {{"connectionId", id}, {"database", database}, {"sql", sql}});
        EXPECT_EQ(r["ok"], true) << sql << " " << r.dump();
        return r["value"]["rows"];
    }
    static std::string saved(const Json& input) {
        Json r = invoke("save_connection", {{"input", input}});
        EXPECT_EQ(r["ok"], true) << r.dump();
        const std::string id = r["value"].get<std::string>();
        Json connected = invoke("connect_db", {{"connectionId", id}});
        EXPECT_EQ(connected["ok"], true) << connected.dump();
        return id;
    }
    static std::string cell(int row, int col) {
        return element(
            "document.querySelector('[data-screen=\"TableView\"] [role=\"gridcell\"][data-row=\"" +
            std::to_string(row) + "\"][data-col=\"" + std::to_string(col) + "\"]')");
    }
    static std::string menu_item(const std::string& label) {
        return element(
            "[...document.querySelectorAll('[role=\"menuitem\"]')].find((e) => "
            "e.textContent.trim().startsWith(" +
            Json(label).dump() + ") && !e.disabled)");
    }
    static void wait_toast(const std::string& text) {
        wait_for(
            "[...document.querySelectorAll('[data-testid=\"toast-message\"]')].some((t) => "
            "t.textContent === " +
            Json(text).dump() + ")");
    }
    static void clear_toasts() {
        wait_for(
            "(() => { document.querySelectorAll('[data-toast-type] button[aria-label=\"Cerrar\"]')"
            ".forEach((b) => b.click()); return "
            "document.querySelectorAll('[data-toast-type]').length === 0; })()");
    }
    static void wait_rows(int rows) {
        wait_for(
            "document.querySelectorAll('[data-screen=\"TableView\"] "
            "[role=\"row\"][data-row]').length === " +
            std::to_string(rows));
    }
    // Opens a table from the connection tree (see e2e::shown_table_entry).
    static void open_table(const std::string& connection, const std::string& table,
                           const std::string& database = "") {
        click(element(e2e::shown_table_entry(*driver_, wait_for, connection, table, database)));
        wait_for(e2e::table_view_of(table));
    }
    // The MariaDB test server, saved and connected once, with an empty
    // database tw_e2e made afresh for the suite.
    static const std::string& maria() {
        if (maria_.empty()) {
            maria_ = saved({{"name", "Maria"},
                            {"host", env_or_empty("TSQ_MARIADB_HOST")},
                            {"port", std::stoi(env_or_empty("TSQ_MARIADB_PORT"))},
                            {"user", env_or_empty("TSQ_MARIADB_USER")},
                            {"password", env_or_empty("TSQ_MARIADB_PASSWORD")},
                            {"database", nullptr},
                            {"db_type", "mysql"},
                            {"mysql_client_lib", "libmariadb"}});
            query(maria_, "", "DROP DATABASE IF EXISTS tw_e2e");
            query(maria_, "", "CREATE DATABASE tw_e2e");
        }
        return maria_;
    }
    static Json on_maria(const std::string& sql) { return query(maria(), "tw_e2e", sql); }
    static std::string show_create(const std::string& table) {
        return on_maria("SHOW CREATE TABLE " + table)[0][1].get<std::string>();
    }
    // Reads the database's tables again when the tree shows it already, until
    // `table`, made after it was opened, is listed.
    static void reload_tables(const std::string& connection, const std::string& database,
                              const std::string& table) {
        const std::string scope =
            "document.querySelector('[data-connection-id=\"" + connection + "\"]')";
        const std::string row = scope + "?.querySelector('[data-database=\"" + database + "\"]')";
        if (driver_->execute("return !!(" + row + ");") != true) return;
        click(element(row), 2);
        click(menu_item("Actualizar tablas"));
        wait_for(scope + "?.querySelector('[data-table=\"" + table + "\"]')");
    }
    // Opens one of the structure's sub-tabs ("Columnas", "Índices"...) of a
    // MariaDB table, which may have been made after its database was listed.
    static void open_structure_tab(const std::string& table, const std::string& tab) {
        reload_tables(maria(), "tw_e2e", table);
        open_table(maria(), table, "tw_e2e");
        click(
            element("[...document.querySelectorAll('[role=\"tab\"]')].find((t) => "
                    "t.textContent.startsWith('Estructura'))"));
        click(
            element("[...document.querySelectorAll('[data-testid=\"structure-tabs\"] "
                    "[role=\"tab\"]')].find((t) => t.textContent === " +
                    Json(tab).dump() + ")"));
    }
    static std::string button(const std::string& text) {
        return element(
            "[...document.querySelectorAll('button')].find((b) => "
            "b.textContent.trim() === " +
            Json(text).dump() + " && !b.disabled)");
    }
    // Ctrl+End in the text area found by `box`, then `text` typed.
    static void type_at_end(const std::string& box, const std::string& text) {
        click(element(box));
        chord({e2e::kControl, "\xee\x80\x90"});
        driver_->post("/actions", e2e::key_presses({{text, false}}));
    }

    // "Duplicar fila" → "Sin PK (nuevo id)" on the grid's row `row`.
    static void duplicate_row(int row) {
        clear_toasts();
        click(cell(row, 0), 2);
        hover(menu_item("Duplicar fila"));
        click(menu_item("Sin PK (nuevo id)"));
    }

    static inline std::unique_ptr<test_support::TempDir> home_;
    static inline std::string db_path_;
    static inline std::unique_ptr<e2e::WebDriver> driver_;
    static inline std::string maria_;
};

// MariaDB: the copy holds the invisible column's stored text, not its
// default, and a JSON text with its blanks and repeated keys; a row whose
// shown cells match only under the collation's padding or case is not taken
// for another; two differing stored rows behind one shown row are not copied.
TEST_F(TableWrites, KeylessMariaDbRowsAreCopiedFromTheStoredRow) {
    if (env_or_empty("TSQ_MARIADB_HOST").empty()) GTEST_SKIP() << "TSQ_MARIADB_* are not set";
    const std::string& id = maria();
    const auto sql = [&](const std::string& text) { return on_maria(text); };
    sql("CREATE TABLE nk(h VARCHAR(10) INVISIBLE DEFAULT 'dflt', j JSON, c VARCHAR(10) "
        "COLLATE utf8mb4_general_ci) CHARACTER SET utf8mb4");
    // The shown c of the first row matches the others' only by padding and case.
    sql("INSERT INTO nk(h, j, c) VALUES ('secret', '{\"b\":1,  \"a\":1, \"a\":2}', 'x'), "
        "('other', '{\"b\":1,  \"a\":1, \"a\":2}', 'X '), ('twin1', '[1]', 'y'), "
        "('twin2', '[1]', 'y')");
    const auto hex_rows = [&] { return sql("SELECT HEX(h), HEX(j), HEX(c) FROM nk ORDER BY h"); };
    const Json before = hex_rows();

    open_table(id, "nk", "tw_e2e");
    wait_rows(4);
    duplicate_row(0);
    wait_toast("Consulta ejecutada");
    // Sorted by h, the copy of "secret" stands beside it, every byte alike.
    Json expected = before;
    expected.insert(expected.begin() + 1, before[1]);
    EXPECT_EQ(hex_rows(), expected);

    // The twins show alike but their stored h differ: which one to copy cannot be told.
    wait_rows(5);
    const Json twins = sql("SELECT COUNT(*) FROM nk");
    clear_toasts();
    // The page keeps the order of insertion: the third row is the first twin.
    click(cell(2, 0), 2);
    hover(menu_item("Duplicar fila"));
    click(menu_item("Sin PK (nuevo id)"));
    wait_toast("No se puede duplicar la fila: varias filas distintas coinciden con la mostrada");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM nk"), twins);
}

// PostgreSQL: a json document keeps its blanks and repeated keys and a jsonb
// number its scale, though the page shows both rewritten; a row changed
// after the page was read is not copied in its place.
TEST_F(TableWrites, KeylessPostgresRowsAreCopiedFromTheStoredRow) {
    if (env_or_empty("TSQ_PG_HOST").empty()) GTEST_SKIP() << "TSQ_PG_* are not set";
    const std::string id = saved({{"name", "Pg"},
                                  {"host", env_or_empty("TSQ_PG_HOST")},
                                  {"port", std::stoi(env_or_empty("TSQ_PG_NOTLS_PORT"))},
                                  {"user", env_or_empty("TSQ_PG_USER")},
                                  {"password", env_or_empty("TSQ_PG_PASSWORD")},
                                  {"database", "postgres"},
                                  {"db_type", "postgresql"},
                                  {"pg_ssl_mode", "disable"}});
    const auto sql = [&](const std::string& text) { return query(id, "postgres", text); };
    sql("DROP TABLE IF EXISTS gr_nk");
    sql("CREATE TABLE gr_nk(n int GENERATED ALWAYS AS IDENTITY, doc json, num jsonb, v text)");
    sql("INSERT INTO gr_nk(doc, num, v) VALUES ('{\"b\":1,  \"a\":1, \"a\":2}', '1.50', 'p'), "
        "('[2]', '2.0', 'q')");
    const auto rows = [&] { return sql("SELECT doc::text, num::text, v FROM gr_nk ORDER BY n"); };

    open_table(id, "gr_nk");
    wait_rows(2);
    duplicate_row(0);
    wait_toast("Consulta ejecutada");
    EXPECT_EQ(rows(),
              Json::parse(R"([["{\"b\":1,  \"a\":1, \"a\":2}","1.50","p"],["[2]","2.0","q"],)"
                          R"(["{\"b\":1,  \"a\":1, \"a\":2}","1.50","p"]])"));
    EXPECT_EQ(sql("SELECT n::text FROM gr_nk ORDER BY n"), Json::parse(R"([["1"],["2"],["3"]])"));

    // The second row changes behind the page: its place now holds another
    // row version, and nothing is copied.
    wait_rows(3);
    sql("UPDATE gr_nk SET v = 'changed' WHERE v = 'q'");
    duplicate_row(1);
    wait_toast("No se puede duplicar la fila: la fila ya no está");
    EXPECT_EQ(sql("SELECT COUNT(*)::text FROM gr_nk"), Json::parse(R"([["3"]])"));
    sql("DROP TABLE IF EXISTS gr_nk");
}

// SQLite: the row is found by its row id under the name no column takes.
TEST_F(TableWrites, KeylessSqliteRowsAreCopiedByTheirRowId) {
    const auto rows = [] {
        return query("local", "", "SELECT oid, \"rowid\", v FROM nk ORDER BY oid");
    };
    open_table("local", "nk");
    wait_rows(2);
    duplicate_row(1);
    wait_toast("Consulta ejecutada");
    EXPECT_EQ(rows(), Json::parse(R"([["1","r","a"],["2","r","b"],["3","r","b"]])"));
}

// A comment typed on an index with options besides its method, on each
// engine that keeps them: SHOW CREATE TABLE after the edit differs from the
// one before only in that comment.
TEST_F(TableWrites, AnIndexKeepsItsOptionsWhenItsCommentChanges) {
    if (env_or_empty("TSQ_MARIADB_HOST").empty()) GTEST_SKIP() << "TSQ_MARIADB_* are not set";
    for (const char* engine : {"InnoDB", "Aria", "MEMORY"}) {
        SCOPED_TRACE(engine);
        const std::string table = std::string("kbs_") + engine;
        on_maria("CREATE TABLE " + table +
                 "(id INT PRIMARY KEY, b INT, c INT, KEY k_kbs (b) KEY_BLOCK_SIZE=8, KEY k_both "
                 "(c) USING BTREE KEY_BLOCK_SIZE=4 COMMENT 'c') ENGINE=" +
                 engine);
        open_structure_tab(table, "Índices");
        for (const char* index : {"k_kbs", "k_both"}) {
            SCOPED_TRACE(index);
            const std::string before = show_create(table);
            ASSERT_NE(before.find("KEY_BLOCK_SIZE=8"), std::string::npos) << before;
            clear_toasts();
            click(element("document.querySelector('[data-index=\"" + std::string(index) +
                          "\"] button[aria-label=\"Editar\"]')"));
            type_at_end(
                "document.querySelector('[role=\"dialog\"] "
                "textarea[aria-label=\"Comentario\"]')",
                "nota");
            click(button("Aplicar cambios"));
            wait_toast("Índice actualizado");
            std::string expected = before;
            const std::string line = std::string("KEY `") + index + "`";
            const auto at = expected.find(line);
            ASSERT_NE(at, std::string::npos) << before;
            const auto end = expected.find('\n', at);
            std::string old_line = expected.substr(at, end - at);
            if (!old_line.empty() && old_line.back() == ',') old_line.pop_back();
            const auto comment = old_line.find(" COMMENT '");
            const std::string new_line = comment == std::string::npos
                                             ? old_line + " COMMENT 'nota'"
                                             : old_line.substr(0, old_line.size() - 1) + "nota'";
            expected.replace(at, old_line.size(), new_line);
            // An index dropped and added again stands after the others.
            EXPECT_EQ(e2e::sorted_lines(show_create(table)), e2e::sorted_lines(expected));
        }
    }
}

// Comments with mixed line breaks edited at their end: each break keeps its
// bytes (CR LF, LF, a lone CR), compared by HEX(); column, table and index alike.
TEST_F(TableWrites, MixedLineBreaksOfCommentsKeepTheirBytes) {
    if (env_or_empty("TSQ_MARIADB_HOST").empty()) GTEST_SKIP() << "TSQ_MARIADB_* are not set";
    on_maria(
        "CREATE TABLE mixed(id INT PRIMARY KEY, c INT COMMENT 'a\\r\\nb\\nc', KEY k (c) COMMENT "
        "'x\\ry') COMMENT='p\\rq\\r\\nr'");
    const auto hex = [](const std::string& sql) { return on_maria(sql)[0][0]; };
    const auto bytes = [&](const std::string& text) { return hex("SELECT HEX(" + text + ")"); };

    open_structure_tab("mixed", "Columnas");
    clear_toasts();
    type_at_end(
        "document.querySelector('[data-column-row=\"c\"] textarea[aria-label=\"Comentario\"]')",
        " nota");
    click(button("Guardar cambios"));
    wait_toast("Estructura guardada");
    EXPECT_EQ(hex("SELECT HEX(COLUMN_COMMENT) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA "
                  "= 'tw_e2e' AND TABLE_NAME = 'mixed' AND COLUMN_NAME = 'c'"),
              bytes("'a\\r\\nb\\nc nota'"));

    clear_toasts();
    click(
        element("[...document.querySelectorAll('[data-testid=\"structure-tabs\"] "
                "[role=\"tab\"]')].find((t) => t.textContent === 'Opciones')"));
    type_at_end("document.querySelector('textarea[aria-label=\"Comentario de tabla\"]')", " nota");
    click(button("Aplicar opciones"));
    wait_toast("Opciones de tabla actualizadas");
    EXPECT_EQ(hex("SELECT HEX(TABLE_COMMENT) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                  "'tw_e2e' AND TABLE_NAME = 'mixed'"),
              bytes("'p\\rq\\r\\nr nota'"));

    clear_toasts();
    click(
        element("[...document.querySelectorAll('[data-testid=\"structure-tabs\"] "
                "[role=\"tab\"]')].find((t) => t.textContent === 'Índices')"));
    click(element("document.querySelector('[data-index=\"k\"] button[aria-label=\"Editar\"]')"));
    type_at_end("document.querySelector('[role=\"dialog\"] textarea[aria-label=\"Comentario\"]')",
                " nota");
    click(button("Aplicar cambios"));
    wait_toast("Índice actualizado");
    EXPECT_EQ(hex("SELECT HEX(INDEX_COMMENT) FROM information_schema.STATISTICS WHERE "
                  "TABLE_SCHEMA = 'tw_e2e' AND TABLE_NAME = 'mixed' AND INDEX_NAME = 'k'"),
              bytes("'x\\ry nota'"));
}

// Each shortcut the grid's menu shows, pressed while the grid has the focus,
// does what its item does: on a SQLite table, each change read back from the file.
TEST_F(TableWrites, EachShortcutOfTheGridMenuWorksInTheGrid) {
    constexpr const char* kInsert = "\xee\x80\x96";  // U+E016
    constexpr const char* kDelete = "\xee\x80\x97";  // U+E017
    constexpr const char* kF5 = "\xee\x80\xb5";      // U+E035
    constexpr const char* kEscape = "\xee\x80\x8c";  // U+E00C
    constexpr const char* kTab = "\xee\x80\x84";     // U+E004
    const auto rows = [] { return query("local", "", "SELECT id, v FROM t ORDER BY id"); };
    const auto type = [](const std::string& text) {
        driver_->post("/actions", e2e::key_presses({{text, false}}));
    };
    // A press on the table's name first, so that a press on a cell is never
    // counted as the second of a double click (which opens its editor).
    const auto press_cell = [](int row, int col) {
        click(element("document.querySelector('[data-testid=\"table-name\"]')"));
        click(cell(row, col));
    };
    open_table("local", "t");
    wait_rows(2);

    // The shortcuts the menu shows are these, and no other.
    click(cell(0, 1), 2);
    EXPECT_EQ(wait_for("[...document.querySelectorAll('[role=\"menuitem\"]')].map((e) => "
                       "e.querySelector('span.text-\\\\[10px\\\\]')?.textContent).filter(Boolean)"
                       ".join(' ')"),
              "Ins Ctrl+C Ctrl+V Ctrl+Del F5");
    chord({kEscape});

    // Ctrl+C on a clicked cell, then Ctrl+V on another: its editor opens
    // with the text copied, which Enter writes.
    press_cell(0, 1);
    chord({e2e::kControl, "c"});
    press_cell(1, 1);
    clear_toasts();
    chord({e2e::kControl, "v"});
    wait_for(
        "document.querySelector('[data-screen=\"TableView\"] input[aria-label^=\"Editar "
        "\"]')?.value === 'uno'");
    chord({e2e::kEnter});
    wait_toast("Celda actualizada (Ctrl+Z para deshacer)");
    EXPECT_EQ(rows(), Json::parse(R"([["1","uno"],["2","uno"]])"));

    // Ins opens the draft row, Esc closes it; opened again, Enter applies it.
    press_cell(0, 0);
    chord({kInsert});
    element("document.querySelector('[data-draft] input')");
    chord({kEscape});
    wait_for("!document.querySelector('[data-draft]')");
    press_cell(0, 0);
    chord({kInsert});
    click(element("document.querySelector('[data-draft] input')"));
    clear_toasts();
    type("3");
    chord({kTab});
    type("tres");
    chord({e2e::kEnter});
    wait_toast("Consulta ejecutada (Ctrl+Z para deshacer)");
    EXPECT_EQ(rows(), Json::parse(R"([["1","uno"],["2","uno"],["3","tres"]])"));
    wait_rows(3);

    // Ctrl+Del deletes the clicked row, once confirmed.
    clear_toasts();
    press_cell(2, 1);
    chord({e2e::kControl, kDelete});
    click(
        element("[...document.querySelectorAll('[role=\"alertdialog\"] button')].find((b) "
                "=> b.textContent.trim() === 'Eliminar')"));
    wait_toast("Fila eliminada (Ctrl+Z para deshacer)");
    EXPECT_EQ(rows(), Json::parse(R"([["1","uno"],["2","uno"]])"));
    wait_rows(2);

    // F5 reads the page again: a row added behind it appears.
    query("local", "", "INSERT INTO t VALUES (4, 'cuatro')");
    press_cell(0, 1);
    chord({kF5});
    wait_rows(3);
}

}  // namespace
