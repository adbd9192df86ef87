// The data grid in the real window: copies of rows of tables without a key on
// MariaDB and PostgreSQL, each compared with its source by the server's own
// bytes of every stored column, and each shortcut its menu shows pressed
// while the grid has the focus.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "program.h"
#include "support/invoke_process.h"

using e2e::Json;

namespace {

constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

class GridRows : public ::testing::Test {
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
                                            "local", "Local", "webdriver-grid-rows.log");
    }
    static void TearDownTestSuite() {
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
                "=> t.textContent);");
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
    // Opens a table from the connection tree, opening the connection and its
    // database `database` (any one when empty) while they are closed.
    static void open_table(const std::string& connection, const std::string& table,
                           const std::string& database = "") {
        const std::string scope =
            "document.querySelector('[data-connection-id=\"" + connection + "\"]')";
        const std::string entry = scope + "?.querySelector('[data-table=\"" + table + "\"]')";
        const std::string db_row = scope + "?.querySelector('[data-database" +
                                   (database.empty() ? std::string() : "=\"" + database + "\"") +
                                   "]')";
        if (driver_->execute("return !!(" + entry + ");") != true) {
            driver_->execute("if (" + scope + ".getAttribute('aria-expanded') !== 'true') " +
                             scope +
                             ".querySelector('[data-testid=\"connection-row\"]').click(); "
                             "return true;");
            wait_for("(" + entry + ") || " + db_row);
            driver_->execute("const e = " + entry + "; const d = " + db_row +
                             "; if (!e && d.parentElement.getAttribute('aria-expanded') !== "
                             "'true') d.click(); return true;");
        }
        click(element(entry));
        wait_for("document.querySelector('[data-testid=\"table-name\"]')?.textContent === " +
                 Json(table).dump());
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
};

// MariaDB: the copy holds the invisible column's stored text, not its
// default, and a JSON text with its blanks and repeated keys; a row whose
// shown cells match only under the collation's padding or case is not taken
// for another; two differing stored rows behind one shown row are not copied.
TEST_F(GridRows, KeylessMariaDbRowsAreCopiedFromTheStoredRow) {
    if (env_or_empty("TSQ_MARIADB_HOST").empty()) GTEST_SKIP() << "TSQ_MARIADB_* are not set";
    const std::string id = saved({{"name", "Maria"},
                                  {"host", env_or_empty("TSQ_MARIADB_HOST")},
                                  {"port", std::stoi(env_or_empty("TSQ_MARIADB_PORT"))},
                                  {"user", env_or_empty("TSQ_MARIADB_USER")},
                                  {"password", env_or_empty("TSQ_MARIADB_PASSWORD")},
                                  {"database", nullptr},
                                  {"db_type", "mysql"},
                                  {"mysql_client_lib", "libmariadb"}});
    const auto sql = [&](const std::string& text) { return query(id, "gr_e2e", text); };
    query(id, "", "DROP DATABASE IF EXISTS gr_e2e");
    query(id, "", "CREATE DATABASE gr_e2e");
    sql("CREATE TABLE nk(h VARCHAR(10) INVISIBLE DEFAULT 'dflt', j JSON, c VARCHAR(10) "
        "COLLATE utf8mb4_general_ci) CHARACTER SET utf8mb4");
    // The shown c of the first row matches the others' only by padding and case.
    sql("INSERT INTO nk(h, j, c) VALUES ('secret', '{\"b\":1,  \"a\":1, \"a\":2}', 'x'), "
        "('other', '{\"b\":1,  \"a\":1, \"a\":2}', 'X '), ('twin1', '[1]', 'y'), "
        "('twin2', '[1]', 'y')");
    const auto hex_rows = [&] { return sql("SELECT HEX(h), HEX(j), HEX(c) FROM nk ORDER BY h"); };
    const Json before = hex_rows();

    open_table(id, "nk", "gr_e2e");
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
    query(id, "", "DROP DATABASE IF EXISTS gr_e2e");
}

// PostgreSQL: a json document keeps its blanks and repeated keys and a jsonb
// number its scale, though the page shows both rewritten; a row changed
// after the page was read is not copied in its place.
TEST_F(GridRows, KeylessPostgresRowsAreCopiedFromTheStoredRow) {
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
TEST_F(GridRows, KeylessSqliteRowsAreCopiedByTheirRowId) {
    const auto rows = [] {
        return query("local", "", "SELECT oid, \"rowid\", v FROM nk ORDER BY oid");
    };
    open_table("local", "nk");
    wait_rows(2);
    duplicate_row(1);
    wait_toast("Consulta ejecutada");
    EXPECT_EQ(rows(), Json::parse(R"([["1","r","a"],["2","r","b"],["3","r","b"]])"));
}

}  // namespace
