// The table screen in the real window, on a real SQLite file and on the
// MariaDB test server: rows edited, inserted, duplicated, deleted and taken
// back with Ctrl+Z, each read back from the database; and a MariaDB table's
// structure changed in the designer, each change checked in SHOW CREATE TABLE.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/invoke_process.h"
#include "window.h"

namespace fs = std::filesystem;
using e2e::Json;

namespace {

using e2e::kEnter;

// The rows of a query on the SQLite file, each cell as text ("NULL" for null).
std::vector<std::vector<std::string>> sqlite_rows(const std::string& path, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
            }
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

class TableEndToEnd : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        if (!make_home()) return;
        db_path_ = *home_ / "local.db";
        e2e::make_sqlite_database(db_path_,
                                  "CREATE TABLE t(a INT, g INT GENERATED ALWAYS AS (a*2), id "
                                  "INTEGER PRIMARY KEY);"
                                  "INSERT INTO t(a, id) VALUES (1, 1), (5, 2);");
        save_sqlite_connection("local", "Local", db_path_);
        start_window("webdriver-table.log");
    }

    static std::string cell(int row, int col) {
        return element_of(
            "document.querySelector('[data-screen=\"TableView\"] [role=\"gridcell\"][data-row=\"" +
            std::to_string(row) + "\"][data-col=\"" + std::to_string(col) + "\"]')");
    }
    static std::string menu_item(const std::string& label) {
        return element_of(
            "[...document.querySelectorAll('[role=\"menuitem\"]')].find((e) => "
            "e.textContent.trim().startsWith(" +
            Json(label).dump() + ") && !e.disabled)");
    }
    static std::string button(const std::string& text, const std::string& scope = "document") {
        return element_of("[..." + scope +
                          ".querySelectorAll('button')].find((b) => b.textContent.trim() === " +
                          Json(text).dump() + " && !b.disabled)");
    }
    static void edit_cell(int row, int col, const std::string& text) {
        // A press elsewhere first, so that this double click is not counted on
        // from the one before.
        pointer_click(element_of("document.querySelector('[data-testid=\"table-name\"]')"));
        pointer_click(cell(row, col), 0, 2);
        element_of(
            "document.querySelector('[data-screen=\"TableView\"] input[aria-label^=\"Editar \"]')");
        keys({{"a", true}, {text, false}, {kEnter, false}});
    }
    // Reads the database's tables again when the tree shows it already, until
    // `table`, made after it was opened, is listed; a tree not opened yet
    // reads them when open_table opens it.
    static void reload_tables(const std::string& connection, const std::string& database,
                              const std::string& table) {
        const std::string scope =
            "document.querySelector('[data-connection-id=\"" + connection + "\"]')";
        const std::string row = scope + "?.querySelector('[data-database=\"" + database + "\"]')";
        if (driver_->execute("return !!(" + row + ");") != true) return;
        pointer_click(element_of(row), 2);
        pointer_click(menu_item("Actualizar tablas"));
        wait_for(scope + "?.querySelector('[data-table=\"" + table + "\"]')");
    }
    // Waits until the grid shows `rows` rows.
    static void wait_rows(int rows) {
        wait_for(
            "document.querySelectorAll('[data-screen=\"TableView\"] "
            "[role=\"row\"][data-row]').length === " +
            std::to_string(rows));
    }

    static inline std::string db_path_;
};

TEST_F(TableEndToEnd, SqliteRowsAreEditedInsertedDuplicatedDeletedAndTakenBack) {
    ASSERT_EQ(invoke("connect_db", {{"connectionId", "local"}})["ok"], true);
    open_table("local", "t");
    wait_rows(2);
    const auto rows = [] { return sqlite_rows(db_path_, "SELECT a, g, id FROM t ORDER BY id"); };
    using Rows = std::vector<std::vector<std::string>>;

    // The generated g sits between a and id: the edit finds its row by the key's name.
    edit_cell(1, 0, "7");
    wait_for_toast("Celda actualizada (Ctrl+Z para deshacer)");
    EXPECT_EQ(rows(), (Rows{{"1", "2", "1"}, {"7", "14", "2"}}));
    close_toasts();
    pointer_click(element_of("document.querySelector('[data-testid=\"table-name\"]')"));
    keys({{"z", true}});
    wait_for_toast("Deshecho: Editar celda");
    EXPECT_EQ(rows(), (Rows{{"1", "2", "1"}, {"5", "10", "2"}}));

    // Deleted, confirmed, and put back without the generated column.
    close_toasts();
    pointer_click(cell(0, 0), 2);
    pointer_click(menu_item("Eliminar fila"));
    pointer_click(button("Eliminar", "document.querySelector('[role=\"alertdialog\"]')"));
    wait_for_toast("Fila eliminada (Ctrl+Z para deshacer)");
    EXPECT_EQ(rows(), (Rows{{"5", "10", "2"}}));
    close_toasts();
    keys({{"z", true}});
    wait_for_toast("Deshecho: Eliminar fila");
    EXPECT_EQ(rows(), (Rows{{"1", "2", "1"}, {"5", "10", "2"}}));

    // A duplicate with a new key, taken back: the copy is gone again... only
    // an exact copy has an inverse, so this one stays.
    wait_rows(2);
    close_toasts();
    pointer_click(cell(1, 0), 2);
    hover(menu_item("Duplicar fila"));
    pointer_click(menu_item("Sin PK (nuevo id)"));
    wait_for_toast("Consulta ejecutada");
    EXPECT_EQ(rows(), (Rows{{"1", "2", "1"}, {"5", "10", "2"}, {"5", "10", "3"}}));

    // A draft row, typed and applied, taken back by its key.
    wait_rows(3);
    close_toasts();
    pointer_click(cell(0, 0), 2);
    pointer_click(menu_item("Crear fila"));
    element_of("document.querySelector('[data-draft] input')");
    keys({{"9", false},
          {"\xee\x80\x84", false},
          {"20", false},
          {kEnter, false}});  // Tab between inputs
    wait_for_toast("Consulta ejecutada (Ctrl+Z para deshacer)");
    EXPECT_EQ(rows(),
              (Rows{{"1", "2", "1"}, {"5", "10", "2"}, {"5", "10", "3"}, {"9", "18", "20"}}));
    close_toasts();
    pointer_click(element_of("document.querySelector('[data-testid=\"table-name\"]')"));
    keys({{"z", true}});
    wait_for_toast("Deshecho: Crear fila");
    EXPECT_EQ(rows(), (Rows{{"1", "2", "1"}, {"5", "10", "2"}, {"5", "10", "3"}}));
    close_toasts();
    keys({{"z", true}});
    wait_for_toast("Nada que deshacer");
}

TEST_F(TableEndToEnd, CtrlCOnAClickedCellPutsItOnTheSystemClipboard) {
    ASSERT_EQ(invoke("connect_db", {{"connectionId", "local"}})["ok"], true);
    open_table("local", "t");
    const std::string grid = "document.querySelector('[data-screen=\"TableView\"] ";
    const std::string shown =
        wait_for(grid + "[role=\"gridcell\"][data-row=\"1\"][data-col=\"1\"]')?.textContent")
            .get<std::string>();
    pointer_click(cell(1, 1));
    keys({{"c", true}});
    // Pasted with Ctrl+V into the filter box: what the system clipboard holds.
    const std::string filter = grid + "input[placeholder=\"Filtrar filas…\"]')";
    pointer_click(element_of(filter));
    keys({{"v", true}});
    EXPECT_EQ(wait_for(filter + ".value"), shown);
    pointer_click(element_of("document.querySelector('[aria-label=\"Limpiar filtro\"]')"));
}

class MariaDbTable : public TableEndToEnd {
protected:
    static Json query(const std::string& sql) {
        return invoke("execute_query",
                      {{"connectionId", id_}, {"database", "tv_e2e"}, {"sql", sql}});
    }
    static std::string show_create(const std::string& table) {
        Json r = query("SHOW CREATE TABLE " + table);
        EXPECT_EQ(r["ok"], true) << r.dump();
        return r["value"]["rows"][0][1].get<std::string>();
    }
    static std::string create_table() { return show_create("t"); }
    static Json values() { return query("SELECT h, id, v FROM t ORDER BY id")["value"]["rows"]; }
    // Types `text` at the end of an index's comment in its editor, and applies it.
    static void add_to_index_comment(const std::string& index, const std::string& text) {
        close_toasts();
        pointer_click(element_of("document.querySelector('[data-index=\"" + index +
                                 "\"] button[aria-label=\"Editar\"]')"));
        pointer_click(element_of(
            "document.querySelector('[role=\"dialog\"] textarea[aria-label=\"Comentario\"]')"));
        keys({{"\xee\x80\x90", true}, {text, false}});  // Ctrl+End
        pointer_click(button("Aplicar cambios"));
        wait_for_toast("Índice actualizado");
    }
    // The statement `after` is `before` with its line `old_line` turned into
    // `new_line`, in any order of lines.
    static void expect_line_changed(const std::string& before, const std::string& after,
                                    const std::string& old_line, const std::string& new_line) {
        const auto at = before.find(old_line);
        ASSERT_NE(at, std::string::npos) << before;
        std::string expected = before;
        expected.replace(at, old_line.size(), new_line);
        EXPECT_EQ(e2e::sorted_lines(after), e2e::sorted_lines(expected)) << after;
    }
    // One of the structure's sub-tabs: "Columnas", "Índices", "Opciones"...
    static void choose_structure_tab(const char* tab) {
        pointer_click(
            element_of("[...document.querySelectorAll('[data-testid=\"structure-tabs\"] "
                       "[role=\"tab\"]')].find((t) => t.textContent === " +
                       Json(tab).dump() + ")"));
    }
    static void open_structure_tab(const std::string& table, const char* tab) {
        open_table(id_, table, "tv_e2e");
        pointer_click(
            element_of("[...document.querySelectorAll('[role=\"tab\"]')].find((t) => "
                       "t.textContent.startsWith('Estructura'))"));
        choose_structure_tab(tab);
    }

    static void SetUpTestSuite() {
        TableEndToEnd::SetUpTestSuite();
        if (driver_ == nullptr || e2e::environment("TSQ_MARIADB_HOST").empty()) return;
        id_ = save_connection_in_page(e2e::mariadb_connection("Maria"));
        ASSERT_FALSE(id_.empty());
        ASSERT_EQ(connect_in_page(id_), "ok");
        for (const char* sql : {"DROP DATABASE IF EXISTS tv_e2e", "CREATE DATABASE tv_e2e"}) {
            ASSERT_EQ(invoke("execute_query", {{"connectionId", id_}, {"sql", sql}})["ok"], true);
        }
        ASSERT_EQ(query("CREATE TABLE t(h INT INVISIBLE DEFAULT 4, id INT PRIMARY KEY, v INT, "
                        "s VARCHAR(9) DEFAULT '007', KEY ix_v (v))")["ok"],
                  true);
        ASSERT_EQ(query("INSERT INTO t(h, id, v) VALUES (1, 1, 10), (2, 2, 20)")["ok"], true);
        // The column shapes real schemas have: text defaults that are empty,
        // blank, padded, the word NULL or escaped, and column CHECKs (MariaDB
        // adds one to every JSON column).
        ASSERT_EQ(
            query("CREATE TABLE shapes(id INT PRIMARY KEY, a VARCHAR(10) NOT NULL DEFAULT '', "
                  "b VARCHAR(10) DEFAULT '', c VARCHAR(10) DEFAULT ' ', e VARCHAR(10) DEFAULT "
                  "'  x  ', f VARCHAR(10) DEFAULT 'NULL', g VARCHAR(10) DEFAULT 'a\\\\b', h "
                  "VARCHAR(10) DEFAULT 'l1\\nl2', i VARCHAR(10) DEFAULT 'it''s', j JSON, m INT "
                  "CHECK (m > 0), n DECIMAL(5,2) DEFAULT 1.50, o DATETIME DEFAULT "
                  "CURRENT_TIMESTAMP, t BIT(1) DEFAULT b'1', vbf VARBINARY(4) DEFAULT x'ff41', "
                  "bn BINARY(4) DEFAULT 'ab', vz VARBINARY(4) DEFAULT x'ff00', mc INT COMMENT "
                  "'l\xc3\xadnea 1\nl\xc3\xadnea 2')")["ok"],
            true);
        ASSERT_EQ(query("INSERT INTO shapes(id, m) VALUES (1, 1), (2, 2)")["ok"], true);
        ASSERT_EQ(query("CREATE TABLE k(id INT PRIMARY KEY, v INT, w VARCHAR(5) DEFAULT '')")["ok"],
                  true);
        ASSERT_EQ(query("INSERT INTO k VALUES (1, 10, 'a'), (2, 20, 'b')")["ok"], true);
        // Index parts in every shape the index editor meets.
        ASSERT_EQ(query("CREATE TABLE ixs(id INT PRIMARY KEY, a INT, b INT, c TEXT, d "
                        "VARCHAR(50), e INT, KEY kd (a DESC, b), KEY kp (d(10)), KEY kt (c(20)), "
                        "KEY ki (e) COMMENT 'l1\nl2' IGNORED)")["ok"],
                  true);
        // Keys whose rewrite must say what the definition says: a primary
        // key's comment, a method named on MEMORY (whose default is HASH) and
        // on InnoDB (whose catalogue says BTREE for both), a spatial part.
        for (const char* sql :
             {"CREATE TABLE pk(id INT NOT NULL, a INT, PRIMARY KEY (id) COMMENT 'clave')",
              "CREATE TABLE mem(id INT NOT NULL, a INT, b INT, PRIMARY KEY (id) USING BTREE "
              "COMMENT 'clave', KEY k_bt (a) USING BTREE, KEY k_h (b)) ENGINE=MEMORY",
              "CREATE TABLE inno(id INT NOT NULL, a INT, b INT, g POINT NOT NULL, PRIMARY KEY "
              "(id) USING HASH, KEY k_bt (a) USING BTREE, KEY k_h (b) USING HASH COMMENT 'USING "
              "BTREE (', SPATIAL KEY sp_g (g))",
              // Comments with CR LF line ends, and one with mixed ones.
              "CREATE TABLE crlf(id INT PRIMARY KEY, c INT COMMENT 'a\\r\\nb', m INT COMMENT "
              "'x\\ry\\nz\\r\\nw', KEY k (c) COMMENT 'l1\\r\\nl2') COMMENT='p\\r\\nq'"})
            ASSERT_EQ(query(sql)["ok"], true) << sql;
        // Numbers whose text is not their stored value (a FLOAT's six digits),
        // or is only when read in full; two FLOAT keys that six digits confuse.
        ASSERT_EQ(query("CREATE TABLE nums(f FLOAT PRIMARY KEY, g FLOAT, d DOUBLE, x "
                        "DECIMAL(65,30))")["ok"],
                  true);
        ASSERT_EQ(
            query("INSERT INTO nums VALUES (1.2345678, 3.4028234e38, 0.1e0 + 0.2e0, "
                  "1.000000000000000000000000000001), (1.23457, 1.2345678, 1e-300, -5)")["ok"],
            true);
    }
    static void TearDownTestSuite() {
        if (driver_ != nullptr && !id_.empty()) {
            invoke("execute_query",
                   {{"connectionId", id_}, {"sql", "DROP DATABASE IF EXISTS tv_e2e"}});
        }
        TableEndToEnd::TearDownTestSuite();
    }
    void SetUp() override {
        TableEndToEnd::SetUp();
        ASSERT_FALSE(e2e::environment("TSQ_MARIADB_HOST").empty())
            << "TSQ_MARIADB_* are not set: start the server with scripts/test-servers/mariadb";
        ASSERT_FALSE(id_.empty());
    }
    static inline std::string id_;
};

TEST_F(MariaDbTable, RowsAreEditedAndTakenBackAroundAnInvisibleColumn) {
    open_table(id_, "t", "tv_e2e");
    wait_rows(2);
    // The invisible h is not in the page: the edit still finds its row by the key's name.
    close_toasts();
    edit_cell(1, 1, "21");
    wait_for_toast("Celda actualizada (Ctrl+Z para deshacer)");
    EXPECT_EQ(values(), Json::parse(R"([["1","1","10"],["2","2","21"]])"));
    // 021 stores the same 21: MySQL counts no changed row, and nothing is pushed.
    close_toasts();
    edit_cell(1, 1, "021");
    wait_for_toast("Ninguna fila afectada");
    close_toasts();
    pointer_click(element_of("document.querySelector('[data-testid=\"table-name\"]')"));
    keys({{"z", true}});
    wait_for_toast("Deshecho: Editar celda");
    EXPECT_EQ(values(), Json::parse(R"([["1","1","10"],["2","2","20"]])"));
    close_toasts();
    keys({{"z", true}});
    wait_for_toast("Nada que deshacer");

    // A draft row: s is left to its default.
    close_toasts();
    pointer_click(cell(0, 0), 2);
    pointer_click(menu_item("Crear fila"));
    element_of("document.querySelector('[data-draft] input')");
    keys({{"3", false}, {"\xee\x80\x84", false}, {"30", false}, {kEnter, false}});
    wait_for_toast("Consulta ejecutada (Ctrl+Z para deshacer)");
    EXPECT_EQ(values(), Json::parse(R"([["1","1","10"],["2","2","20"],["4","3","30"]])"));
    EXPECT_EQ(query("SELECT s FROM t WHERE id = 3")["value"]["rows"], Json::parse(R"([["007"]])"));
    close_toasts();
    pointer_click(element_of("document.querySelector('[data-testid=\"table-name\"]')"));
    keys({{"z", true}});
    wait_for_toast("Deshecho: Crear fila");
    EXPECT_EQ(values(), Json::parse(R"([["1","1","10"],["2","2","20"]])"));
    wait_rows(2);

    close_toasts();
    pointer_click(cell(0, 0), 2);
    pointer_click(menu_item("Eliminar fila"));
    pointer_click(button("Eliminar", "document.querySelector('[role=\"alertdialog\"]')"));
    wait_for_toast("Fila eliminada (Ctrl+Z para deshacer)");
    EXPECT_EQ(values(), Json::parse(R"([["2","2","20"]])"));
    close_toasts();
    keys({{"z", true}});
    wait_for_toast("Deshecho: Eliminar fila");
    // The page never had h, but the inverse read the whole stored row: h comes back too.
    EXPECT_EQ(values(), Json::parse(R"([["1","1","10"],["2","2","20"]])"));

    // An exact copy meets the key: the server's refusal is shown, and nothing changes.
    close_toasts();
    wait_rows(2);
    pointer_click(cell(0, 0), 2);
    hover(menu_item("Duplicar fila"));
    pointer_click(menu_item("Con PK (copia exacta)"));
    wait_for(
        "[...document.querySelectorAll('[data-testid=\"toast-message\"]')].some((t) => "
        "t.textContent.includes('Duplicate entry'))");
    EXPECT_EQ(values(), Json::parse(R"([["1","1","10"],["2","2","20"]])"));
}

// Without a key the server copies the stored row the page shows: a FLOAT as
// the float stored, the invisible column with its stored value; a row with
// bytes is not copied.
TEST_F(MariaDbTable, ARowOfATableWithoutAKeyIsDuplicated) {
    ASSERT_EQ(query("CREATE TABLE nk(h INT INVISIBLE DEFAULT 4, f FLOAT, v VARCHAR(9), b "
                    "VARBINARY(4))")["ok"],
              true);
    ASSERT_EQ(query("INSERT INTO nk(h, f, v, b) VALUES (1, 1.2345678, 'a', NULL), (2, 2.5, 'x', "
                    "x'ff00')")["ok"],
              true);
    const auto rows = [] {
        return query(
            "SELECT h, CAST(f * 1e0 AS CHAR), v, HEX(b) FROM nk ORDER BY h, v")["value"]["rows"];
    };
    reload_tables(id_, "tv_e2e", "nk");
    open_table(id_, "nk", "tv_e2e");
    wait_rows(2);
    close_toasts();
    pointer_click(cell(0, 0), 2);
    hover(menu_item("Duplicar fila"));
    pointer_click(menu_item("Sin PK (nuevo id)"));
    wait_for_toast("Consulta ejecutada");
    EXPECT_EQ(rows(),
              Json::parse(R"([["1","1.2345677614212036","a",null],)"
                          R"(["1","1.2345677614212036","a",null],["2","2.5","x","FF00"]])"));
    wait_rows(3);
    pointer_click(cell(1, 0), 2);
    EXPECT_EQ(wait_for("[...document.querySelectorAll('[role=\"menuitem\"]')].find((e) => "
                       "e.textContent.trim().startsWith('Duplicar "
                       "fila'))?.getAttribute('aria-disabled') === 'true'"),
              true);
    keys({{"\xee\x80\x8c", false}});
    ASSERT_EQ(query("DROP TABLE nk")["ok"], true);
}

// Each column of the table of shapes gets a comment, one save at a time.
TEST_F(MariaDbTable, ACommentSavedOnEachColumnChangesOnlyThatComment) {
    const auto ddl = [] {
        Json r = query("SHOW CREATE TABLE shapes");
        EXPECT_EQ(r["ok"], true) << r.dump();
        return r["value"]["rows"][0][1].get<std::string>();
    };
    const std::string original = ddl();
    for (const char* expected :
         {"`a` varchar(10) NOT NULL DEFAULT ''", "`b` varchar(10) DEFAULT ''",
          "`c` varchar(10) DEFAULT ' '", "`e` varchar(10) DEFAULT '  x  '",
          "`f` varchar(10) DEFAULT 'NULL'", "`g` varchar(10) DEFAULT 'a\\\\b'",
          "`h` varchar(10) DEFAULT 'l1\\nl2'", "CHECK (json_valid(`j`))", "CHECK (`m` > 0)"})
        ASSERT_NE(original.find(expected), std::string::npos) << original;

    open_table(id_, "shapes", "tv_e2e");
    pointer_click(
        element_of("[...document.querySelectorAll('[role=\"tab\"]')].find((t) => "
                   "t.textContent.startsWith('Estructura'))"));
    std::string before = original;
    // SHOW CREATE TABLE writes a byte that is not UTF-8 as '?': the binary
    // defaults are compared by their bytes as well.
    const auto binary_defaults = [] {
        return query(
            "SELECT HEX(DEFAULT(s.vbf)), HEX(DEFAULT(s.bn)), HEX(DEFAULT(s.vz)) FROM (SELECT 1) "
            "AS o LEFT JOIN shapes AS s ON FALSE")["value"]["rows"];
    };
    ASSERT_EQ(binary_defaults(), Json::parse(R"([["FF41","61620000","FF00"]])"));
    for (const char* column :
         {"a", "b", "c", "e", "f", "g", "h", "i", "j", "m", "n", "o", "t", "vbf", "bn", "vz"}) {
        SCOPED_TRACE(column);
        close_toasts();
        const std::string row =
            std::string("document.querySelector('[data-column-row=\"") + column + "\"]";
        pointer_click(element_of(row + " textarea[aria-label=\"Comentario\"]')"));
        keys({{"nota", false}});
        pointer_click(button("Guardar cambios"));
        wait_for_toast("Estructura guardada");
        // The designer is back on the server's columns: nothing left unsaved.
        wait_for(
            "![...document.querySelectorAll('[data-testid=\"column-designer\"] span')].some((s) => "
            "s.textContent.includes('sin guardar'))");
        const std::string after = ddl();
        // Only this column's line differs, by its comment, which stands before its CHECK.
        std::string line = "`" + std::string(column) + "` ";
        const auto at = before.find("\n  " + line) + 3;
        const auto end = before.find('\n', at);
        std::string old_line = before.substr(at, end - at);
        const bool comma = old_line.back() == ',';
        if (comma) old_line.pop_back();
        const auto check = old_line.find(" CHECK (");
        std::string new_line =
            check == std::string::npos
                ? old_line + " COMMENT 'nota'"
                : old_line.substr(0, check) + " COMMENT 'nota'" + old_line.substr(check);
        std::string expected = before;
        expected.replace(at, old_line.size(), new_line);
        EXPECT_EQ(after, expected);
        before = after;
    }
    EXPECT_EQ(binary_defaults(), Json::parse(R"([["FF41","61620000","FF00"]])"));

    // A comment of two lines shows both and keeps its line break when a word is added.
    close_toasts();
    const std::string box =
        "document.querySelector('[data-column-row=\"mc\"] textarea[aria-label=\"Comentario\"]')";
    EXPECT_EQ(driver_->execute("return " + box + ".value;"), "l\xc3\xadnea 1\nl\xc3\xadnea 2");
    pointer_click(element_of(box));
    keys({{"\xee\x80\x90", true}, {" nota", false}});  // Ctrl+End
    pointer_click(button("Guardar cambios"));
    wait_for_toast("Estructura guardada");
    std::string expected = before;
    const std::string old_comment = "COMMENT 'l\xc3\xadnea 1\\nl\xc3\xadnea 2'";
    ASSERT_NE(expected.find(old_comment), std::string::npos) << expected;
    expected.replace(expected.find(old_comment), old_comment.size(),
                     "COMMENT 'l\xc3\xadnea 1\\nl\xc3\xadnea 2 nota'");
    EXPECT_EQ(ddl(), expected);
}

// Only an index's comment changed in the index editor: the index keeps its
// descending part, its prefixes and its being ignored. The server has no
// statement that changes an index's comment alone: the index is dropped and
// added again, which puts it after the others, so the lines of SHOW CREATE
// TABLE are compared in any order.
TEST_F(MariaDbTable, AnIndexCommentChangesOnlyThatComment) {
    open_structure_tab("ixs", "Índices");
    std::string before = show_create("ixs");
    // [index, its line before, the line with the comment]
    const std::vector<std::array<std::string, 3>> cases = {
        {"kd", "KEY `kd` (`a` DESC,`b`)", "KEY `kd` (`a` DESC,`b`) COMMENT 'nota'"},
        {"kp", "KEY `kp` (`d`(10))", "KEY `kp` (`d`(10)) COMMENT 'nota'"},
        {"kt", "KEY `kt` (`c`(20))", "KEY `kt` (`c`(20)) COMMENT 'nota'"},
        {"ki", "KEY `ki` (`e`) COMMENT 'l1\\nl2' IGNORED",
         "KEY `ki` (`e`) COMMENT 'l1\\nl2 nota' IGNORED"},
    };
    for (const auto& [index, old_line, new_line] : cases) {
        SCOPED_TRACE(index);
        add_to_index_comment(index, index == "ki" ? " nota" : "nota");
        const std::string after = show_create("ixs");
        expect_line_changed(before, after, old_line, new_line);
        before = after;
    }
}

// A comment typed on keys that a careless rewrite changes otherwise: the
// primary key (its comment), keys with a named method (MEMORY would make a
// BTREE key HASH, InnoDB would drop the word) and a spatial key (the prefix
// the server reports is refused when written). SHOW CREATE TABLE after the
// edit differs only in that comment.
TEST_F(MariaDbTable, ACommentOnAKeyKeepsItsKindItsMethodAndItsParts) {
    // [table, index, its line before, the line with the comment]
    const std::vector<std::array<std::string, 4>> cases = {
        {"pk", "PRIMARY", "PRIMARY KEY (`id`) COMMENT 'clave'",
         "PRIMARY KEY (`id`) COMMENT 'clave nota'"},
        {"mem", "PRIMARY", "PRIMARY KEY (`id`) USING BTREE COMMENT 'clave'",
         "PRIMARY KEY (`id`) USING BTREE COMMENT 'clave nota'"},
        {"mem", "k_bt", "KEY `k_bt` (`a`) USING BTREE",
         "KEY `k_bt` (`a`) USING BTREE COMMENT ' nota'"},
        {"mem", "k_h", "KEY `k_h` (`b`)", "KEY `k_h` (`b`) COMMENT ' nota'"},
        {"inno", "PRIMARY", "PRIMARY KEY (`id`) USING HASH",
         "PRIMARY KEY (`id`) USING HASH COMMENT ' nota'"},
        {"inno", "k_bt", "KEY `k_bt` (`a`) USING BTREE",
         "KEY `k_bt` (`a`) USING BTREE COMMENT ' nota'"},
        {"inno", "k_h", "KEY `k_h` (`b`) USING HASH COMMENT 'USING BTREE ('",
         "KEY `k_h` (`b`) USING HASH COMMENT 'USING BTREE ( nota'"},
        {"inno", "sp_g", "SPATIAL KEY `sp_g` (`g`)", "SPATIAL KEY `sp_g` (`g`) COMMENT ' nota'"},
    };
    std::string open;
    for (const auto& [table, index, old_line, new_line] : cases) {
        SCOPED_TRACE(table + "." + index);
        if (table != open) open_structure_tab(table, "Índices");
        open = table;
        const std::string before = show_create(table);
        add_to_index_comment(index, " nota");
        expect_line_changed(before, show_create(table), old_line, new_line);
    }
}

// Comments whose line breaks are CR LF, edited in their text areas (which
// hold LF only): the column's, the table's and an index's keep CR LF; a
// comment with mixed line ends, typed into and put back while its column
// changes otherwise, is written back as stored. Compared by their bytes.
// The words typed are plain letters, which the driver's keys give alike
// whatever ran before.
TEST_F(MariaDbTable, CommentsWithCrLfKeepTheirLineEnds) {
    const auto hex = [](const std::string& sql) {
        Json r = query(sql);
        EXPECT_EQ(r["ok"], true) << r.dump();
        return r["value"]["rows"][0][0].get<std::string>();
    };
    const auto column_comment = [&](const char* column) {
        return hex(std::string("SELECT HEX(COLUMN_COMMENT) FROM information_schema.COLUMNS WHERE "
                               "TABLE_SCHEMA = 'tv_e2e' AND TABLE_NAME = 'crlf' AND COLUMN_NAME "
                               "= '") +
                   column + "'");
    };
    const auto bytes = [&](const char* text) {
        return hex(std::string("SELECT HEX(") + text + ")");
    };
    ASSERT_EQ(column_comment("c"), bytes("'a\\r\\nb'"));
    ASSERT_EQ(column_comment("m"), bytes("'x\\ry\\nz\\r\\nw'"));

    open_structure_tab("crlf", "Columnas");
    close_toasts();
    const auto box = [](const char* column) {
        return std::string("document.querySelector('[data-column-row=\"") + column +
               "\"] textarea[aria-label=\"Comentario\"]')";
    };
    pointer_click(element_of(box("c")));
    keys({{"\xee\x80\x90", true}, {" nota", false}});  // Ctrl+End
    // m: a letter typed and taken back, then made unsigned, so that m is rewritten.
    pointer_click(element_of(box("m")));
    keys({{"\xee\x80\x90", true}, {"x\xee\x80\x83", false}});  // Ctrl+End, x, Backspace
    pointer_click(element_of(
        "document.querySelector('[data-column-row=\"m\"] input[aria-label=\"Sin signo\"]')"));
    pointer_click(button("Guardar cambios"));
    wait_for_toast("Estructura guardada");
    EXPECT_EQ(column_comment("c"), bytes("'a\\r\\nb nota'"));
    EXPECT_EQ(column_comment("m"), bytes("'x\\ry\\nz\\r\\nw'"));
    EXPECT_NE(show_create("crlf").find("`m` int(11) unsigned"), std::string::npos);

    close_toasts();
    choose_structure_tab("Opciones");
    pointer_click(
        element_of("document.querySelector('textarea[aria-label=\"Comentario de tabla\"]')"));
    keys({{"\xee\x80\x90", true}, {" nota", false}});
    pointer_click(button("Aplicar opciones"));
    wait_for_toast("Opciones de tabla actualizadas");
    EXPECT_EQ(hex("SELECT HEX(TABLE_COMMENT) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                  "'tv_e2e' AND TABLE_NAME = 'crlf'"),
              bytes("'p\\r\\nq nota'"));

    close_toasts();
    choose_structure_tab("Índices");
    add_to_index_comment("k", " nota");
    EXPECT_EQ(hex("SELECT HEX(INDEX_COMMENT) FROM information_schema.STATISTICS WHERE "
                  "TABLE_SCHEMA = 'tv_e2e' AND TABLE_NAME = 'crlf' AND INDEX_NAME = 'k'"),
              bytes("'l1\\r\\nl2 nota'"));
}

// FLOAT, DOUBLE and DECIMAL(65,30) cells edited and undone, a FLOAT key
// among them, and a row deleted and put back: every stored value as it was.
TEST_F(MariaDbTable, NumbersComeBackAsStored) {
    const auto stored = [] {
        return query(
            "SELECT CAST(f AS DECIMAL(65,30)), g * 1e0, CAST(d AS DECIMAL(65,30)), d * 1e0, "
            "CAST(x AS DECIMAL(65,30)) FROM nums ORDER BY f")["value"]["rows"];
    };
    const Json original = stored();
    ASSERT_EQ(original.size(), 2u) << original.dump();
    open_table(id_, "nums", "tv_e2e");
    wait_rows(2);
    // Each float shown by the shortest text that reads back as it.
    const auto shown = [](int row, int col) {
        cell(row, col);
        return driver_->execute(
            "return document.querySelector('[data-screen=\"TableView\"] "
            "[role=\"gridcell\"][data-row=\"" +
            std::to_string(row) + "\"][data-col=\"" + std::to_string(col) + "\"]').textContent;");
    };
    EXPECT_EQ(shown(0, 0), "1.2345678");
    EXPECT_EQ(shown(0, 1), "3.4028235e38");
    EXPECT_EQ(shown(1, 0), "1.23457");

    // The row of key 1.2345678, never the one of 1.23457: each column, then the key.
    for (const auto& [col, text] :
         std::vector<std::pair<int, std::string>>{{1, "2.5"}, {2, "1"}, {3, "2"}, {0, "7"}}) {
        SCOPED_TRACE(col);
        close_toasts();
        edit_cell(0, col, text);
        wait_for_toast("Celda actualizada (Ctrl+Z para deshacer)");
    }
    EXPECT_EQ(query("SELECT CAST(f AS CHAR), CAST(g AS CHAR), CAST(d AS CHAR), CAST(x AS CHAR) "
                    "FROM nums WHERE f = 7")["value"]["rows"],
              Json::parse(R"([["7","2.5","1","2.000000000000000000000000000000"]])"));
    pointer_click(element_of("document.querySelector('[data-testid=\"table-name\"]')"));
    for (int i = 0; i < 4; ++i) {
        close_toasts();
        keys({{"z", true}});
        wait_for_toast("Deshecho: Editar celda");
    }
    EXPECT_EQ(stored(), original);

    // Deleted and put back by the row read whole by its FLOAT key.
    close_toasts();
    wait_rows(2);
    pointer_click(cell(0, 0), 2);
    pointer_click(menu_item("Eliminar fila"));
    pointer_click(button("Eliminar", "document.querySelector('[role=\"alertdialog\"]')"));
    wait_for_toast("Fila eliminada (Ctrl+Z para deshacer)");
    EXPECT_EQ(query("SELECT COUNT(*) FROM nums")["value"]["rows"], Json::parse(R"([["1"]])"));
    close_toasts();
    keys({{"z", true}});
    wait_for_toast("Deshecho: Eliminar fila");
    EXPECT_EQ(stored(), original);
}

// The key renamed in the designer: the data tab pages by the new key at once.
// Then a save whose second statement fails: the first stays applied, the
// screen shows it, and the next save runs only what did not run.
TEST_F(MariaDbTable, AKeyRenamedAndASaveThatStopsPartWay) {
    const auto ddl = [] {
        Json r = query("SHOW CREATE TABLE k");
        EXPECT_EQ(r["ok"], true) << r.dump();
        return r["value"]["rows"][0][1].get<std::string>();
    };
    open_table(id_, "k", "tv_e2e");
    wait_rows(2);
    const auto structure = [] {
        pointer_click(
            element_of("[...document.querySelectorAll('[role=\"tab\"]')].find((t) => "
                       "t.textContent.startsWith('Estructura'))"));
    };
    const auto data = [] {
        pointer_click(
            element_of("[...document.querySelectorAll('[role=\"tab\"]')].find((t) => "
                       "t.textContent === 'Datos')"));
    };
    structure();
    close_toasts();
    pointer_click(element_of(
        "document.querySelector('[data-column-row=\"id\"] input[aria-label=\"Nombre\"]')"));
    keys({{"a", true}, {"ident", false}});
    pointer_click(button("Guardar cambios"));
    wait_for_toast("Estructura guardada");
    EXPECT_NE(ddl().find("PRIMARY KEY (`ident`)"), std::string::npos);
    data();
    wait_rows(2);
    EXPECT_EQ(driver_->execute("return !!document.querySelector('[data-screen=\"TableView\"] "
                               "[role=\"alert\"]');"),
              false);

    // v renamed to valor, and a new column that clashes with w: the ADD fails.
    structure();
    close_toasts();
    pointer_click(element_of(
        "document.querySelector('[data-column-row=\"v\"] input[aria-label=\"Nombre\"]')"));
    keys({{"a", true}, {"valor", false}});
    pointer_click(
        element_of("document.querySelector('[data-column-row=\"w\"] input[type=\"checkbox\"]')"));
    pointer_click(button("Agregar"));
    pointer_click(element_of(
        "document.querySelector('[data-column-row=\"\"] input[aria-label=\"Nombre\"]')"));
    keys({{"w", false}});
    pointer_click(button("Guardar cambios"));
    wait_for(
        "[...document.querySelectorAll('[data-testid=\"toast-message\"]')].some((t) => "
        "t.textContent.includes('Duplicate column name'))");
    const std::string half = ddl();
    EXPECT_NE(half.find("`valor` int(11) DEFAULT NULL"), std::string::npos) << half;
    // The rename shows as saved; the new column is still there, unsaved.
    element_of("document.querySelector('[data-column-row=\"valor\"]')");
    element_of("document.querySelector('[data-column-row=\"w\"] input[aria-label=\"Nombre\"]')");
    wait_for("document.querySelectorAll('[data-column-row=\"w\"]').length === 2");
    wait_for(
        "[...document.querySelectorAll('[data-testid=\"column-designer\"] span')].some((s) => "
        "s.textContent.includes('sin guardar'))");

    close_toasts();
    pointer_click(
        element_of("[...document.querySelectorAll('[data-column-row=\"w\"] "
                   "input[aria-label=\"Nombre\"]')].at(-1)"));
    keys({{"a", true}, {"nuevo", false}});
    pointer_click(button("Guardar cambios"));
    wait_for_toast("Estructura guardada");
    const std::string done = ddl();
    std::string expected = half;
    const std::string w_line = "  `w` varchar(5) DEFAULT '',\n";
    expected.insert(expected.find(w_line) + w_line.size(),
                    "  `nuevo` varchar(255) DEFAULT NULL,\n");
    EXPECT_EQ(done, expected);
    data();
    wait_rows(2);
}

TEST_F(MariaDbTable, TheDesignerChangesTheTableAsShownInShowCreateTable) {
    open_table(id_, "t", "tv_e2e");
    pointer_click(
        element_of("[...document.querySelectorAll('[role=\"tab\"]')].find((t) => "
                   "t.textContent.startsWith('Estructura'))"));
    element_of(
        "document.querySelector('[data-testid=\"column-designer\"] [data-column-row=\"v\"]')");
    const std::string before = create_table();
    const auto line_of = [](const std::string& ddl, const std::string& column) {
        const auto at = ddl.find("`" + column + "` ");
        return at == std::string::npos ? std::string() : ddl.substr(at, ddl.find('\n', at) - at);
    };
    ASSERT_NE(line_of(before, "s").find("DEFAULT '007'"), std::string::npos) << before;

    // A new column after v: only it is added.
    close_toasts();
    pointer_click(
        element_of("document.querySelector('[data-column-row=\"v\"] input[type=\"checkbox\"]')"));
    pointer_click(button("Agregar"));
    pointer_click(element_of(
        "document.querySelector('[data-column-row=\"\"] input[aria-label=\"Nombre\"]')"));
    keys({{"nota", false}});
    pointer_click(button("Guardar cambios"));
    wait_for_toast("Estructura guardada");
    std::string after = create_table();
    EXPECT_NE(after.find("`nota` varchar(255) DEFAULT NULL,\n  `s`"), std::string::npos) << after;
    EXPECT_EQ(line_of(after, "s"), line_of(before, "s"));

    // A move of s to the front rewrites s alone; the others stay byte for byte.
    close_toasts();
    element_of("document.querySelector('[data-column-row=\"nota\"]')");
    pointer_click(
        element_of("document.querySelector('[data-column-row=\"s\"] input[type=\"checkbox\"]')"));
    pointer_click(element_of(
        "[...document.querySelectorAll('button')].find((b) => b.title === 'Mover, duplicar…')"));
    pointer_click(button("Mover a posición…"));
    pointer_click(element_of("document.querySelector('input[aria-label=\"Posición\"]')"));
    keys({{"a", true}, {"1", false}});
    pointer_click(button("Ir"));
    pointer_click(button("Guardar cambios"));
    wait_for_toast("Estructura guardada");
    const std::string moved = create_table();
    EXPECT_NE(moved.find("(\n  `s` varchar(9) DEFAULT '007',"), std::string::npos) << moved;
    for (const char* column : {"h", "id", "v", "nota"})
        EXPECT_EQ(line_of(moved, column), line_of(after, column));

    // An index edit that the server refuses keeps the old index.
    close_toasts();
    choose_structure_tab("Índices");
    pointer_click(element_of(
        "document.querySelector('[data-index=\"ix_v\"] button[aria-label=\"Editar\"]')"));
    pointer_click(
        element_of("document.querySelector('[role=\"dialog\"] select[aria-label=\"Tipo\"]')"));
    driver_->execute(R"JS(
        const select = document.querySelector('[role="dialog"] select[aria-label="Tipo"]');
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, "SPATIAL");
        select.dispatchEvent(new Event("change", { bubbles: true }));
        return true;)JS");
    pointer_click(button("Aplicar cambios"));
    wait_for(
        "[...document.querySelectorAll('[data-testid=\"toast-message\"]')].some((t) => "
        "t.textContent.length > 0)");
    const std::string refused = create_table();
    EXPECT_NE(refused.find("KEY `ix_v` (`v`)"), std::string::npos) << refused;
    pointer_click(button("Cancelar", "document.querySelector('[role=\"dialog\"]')"));

    // A comment for the table: only the comment is sent.
    close_toasts();
    choose_structure_tab("Opciones");
    pointer_click(
        element_of("document.querySelector('textarea[aria-label=\"Comentario de tabla\"]')"));
    keys({{"a", true}, {"it's t", false}});
    pointer_click(button("Aplicar opciones"));
    wait_for_toast("Opciones de tabla actualizadas");
    const std::string commented = create_table();
    EXPECT_NE(commented.find("COMMENT='it''s t'"), std::string::npos) << commented;

    // A rename keeps the index on the column; a drop removes only its column.
    close_toasts();
    choose_structure_tab("Columnas");
    pointer_click(element_of(
        "document.querySelector('[data-column-row=\"v\"] input[aria-label=\"Nombre\"]')"));
    keys({{"a", true}, {"valor", false}});
    pointer_click(button("Guardar cambios"));
    wait_for_toast("Estructura guardada");
    const std::string renamed = create_table();
    EXPECT_NE(renamed.find("`valor` int(11) DEFAULT NULL"), std::string::npos) << renamed;
    EXPECT_NE(renamed.find("KEY `ix_v` (`valor`)"), std::string::npos) << renamed;

    close_toasts();
    pointer_click(element_of(
        "document.querySelector('[data-column-row=\"nota\"] input[type=\"checkbox\"]')"));
    pointer_click(button("Borrar"));
    pointer_click(button("Eliminar", "document.querySelector('[role=\"alertdialog\"]')"));
    wait_for_toast("Columna(s) eliminada(s)");
    const std::string dropped = create_table();
    EXPECT_EQ(dropped.find("`nota`"), std::string::npos) << dropped;
    for (const char* column : {"s", "h", "id", "valor"})
        EXPECT_EQ(line_of(dropped, column), line_of(renamed, column));
}

class PostgresTable : public TableEndToEnd {
protected:
    static Json query(const std::string& sql) {
        return invoke("execute_query",
                      {{"connectionId", id_}, {"database", "postgres"}, {"sql", sql}});
    }
    static void SetUpTestSuite() {
        TableEndToEnd::SetUpTestSuite();
        if (driver_ == nullptr || e2e::environment("TSQ_PG_HOST").empty()) return;
        id_ = save_connection_in_page(e2e::postgres_connection("Pg", "postgres"));
        ASSERT_FALSE(id_.empty());
        ASSERT_EQ(connect_in_page(id_), "ok");
        for (const char* sql :
             {"DROP TABLE IF EXISTS tv_e2e_t", "CREATE TABLE tv_e2e_t(id text PRIMARY KEY, v text)",
              "INSERT INTO tv_e2e_t VALUES (' a', ''), ('b', 'NULL')"}) {
            Json r = query(sql);
            ASSERT_EQ(r["ok"], true) << sql << " " << r.dump();
        }
    }
    static void TearDownTestSuite() {
        if (driver_ != nullptr && !id_.empty()) query("DROP TABLE IF EXISTS tv_e2e_t");
        TableEndToEnd::TearDownTestSuite();
    }
    void SetUp() override {
        TableEndToEnd::SetUp();
        ASSERT_FALSE(e2e::environment("TSQ_PG_HOST").empty())
            << "TSQ_PG_* are not set: start the server with scripts/test-servers/postgres";
        ASSERT_FALSE(id_.empty());
    }
    static inline std::string id_;
};

// Keys the server fills in: a serial key with a json column, and a
// GENERATED ALWAYS identity key.
TEST_F(PostgresTable, SerialAndIdentityKeysAreDuplicatedAndPutBack) {
    for (const char* sql :
         {"DROP TABLE IF EXISTS tv_e2e_s", "DROP TABLE IF EXISTS tv_e2e_i",
          "CREATE TABLE tv_e2e_s(id serial PRIMARY KEY, doc json, v text)",
          "INSERT INTO tv_e2e_s(doc, v) VALUES ('{\"b\": 1, \"a\": 2, \"a\": 3}', 'x')",
          "CREATE TABLE tv_e2e_i(id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, v text)",
          "INSERT INTO tv_e2e_i(v) VALUES ('p'), ('q')"}) {
        Json r = query(sql);
        ASSERT_EQ(r["ok"], true) << sql << " " << r.dump();
    }
    const auto rows = [](const std::string& table, const std::string& columns) {
        return query("SELECT " + columns + " FROM " + table + " ORDER BY id")["value"]["rows"];
    };
    const Json doc = "{\"b\": 1, \"a\": 2, \"a\": 3}";

    open_table(id_, "tv_e2e_s");
    wait_rows(1);
    // An exact copy leaves the serial key to its sequence and keeps the json text.
    close_toasts();
    pointer_click(cell(0, 0), 2);
    hover(menu_item("Duplicar fila"));
    pointer_click(menu_item("Con PK (copia exacta)"));
    wait_for_toast("Consulta ejecutada");
    EXPECT_EQ(rows("tv_e2e_s", "id::text, doc::text, v"),
              Json::array({Json::array({"1", doc, "x"}), Json::array({"2", doc, "x"})}));
    wait_rows(2);
    close_toasts();
    pointer_click(cell(0, 0), 2);
    pointer_click(menu_item("Eliminar fila"));
    pointer_click(button("Eliminar", "document.querySelector('[role=\"alertdialog\"]')"));
    wait_for_toast("Fila eliminada (Ctrl+Z para deshacer)");
    close_toasts();
    keys({{"z", true}});
    wait_for_toast("Deshecho: Eliminar fila");
    EXPECT_EQ(rows("tv_e2e_s", "id::text, doc::text, v"),
              Json::array({Json::array({"1", doc, "x"}), Json::array({"2", doc, "x"})}));

    open_table(id_, "tv_e2e_i");
    wait_rows(2);
    close_toasts();
    pointer_click(cell(0, 0), 2);
    pointer_click(menu_item("Eliminar fila"));
    pointer_click(button("Eliminar", "document.querySelector('[role=\"alertdialog\"]')"));
    wait_for_toast("Fila eliminada (Ctrl+Z para deshacer)");
    close_toasts();
    keys({{"z", true}});
    wait_for_toast("Deshecho: Eliminar fila");
    EXPECT_EQ(rows("tv_e2e_i", "id::text, v"), Json::parse(R"([["1","p"],["2","q"]])"));
    wait_rows(2);
    close_toasts();
    pointer_click(cell(1, 0), 2);
    hover(menu_item("Duplicar fila"));
    pointer_click(menu_item("Con PK (copia exacta)"));
    wait_for_toast("Consulta ejecutada");
    EXPECT_EQ(rows("tv_e2e_i", "id::text, v"), Json::parse(R"([["1","p"],["2","q"],["3","q"]])"));
    query("DROP TABLE IF EXISTS tv_e2e_s");
    query("DROP TABLE IF EXISTS tv_e2e_i");
}

// Keys of floats: each value is written as a text of the column's type, so
// that it means the float stored (a bare 1.2345678 is a numeric, which never
// equals the real, and a bare -0 stores +0); compared by their bytes.
TEST_F(PostgresTable, RowsKeyedByFloatsAreEditedDeletedDuplicatedAndTakenBack) {
    for (const char* sql :
         {"DROP TABLE IF EXISTS tv_e2e_r", "DROP TABLE IF EXISTS tv_e2e_td",
          "CREATE TABLE tv_e2e_r(r real, n serial, v text, PRIMARY KEY (r, n))",
          "INSERT INTO tv_e2e_r(r, v) VALUES (1.2345678, 'a'), ('-0', 'b')",
          "CREATE TABLE tv_e2e_td(at timestamptz, d double precision, v text, PRIMARY KEY (at, "
          "d))",
          "INSERT INTO tv_e2e_td VALUES ('2024-01-02 03:04:05.123456+00', 0.1::float8 + "
          "0.2::float8, 'x'), ('2024-01-02 03:04:05.123456+00', 0.3, 'y')"}) {
        Json r = query(sql);
        ASSERT_EQ(r["ok"], true) << sql << " " << r.dump();
    }
    const auto reals = [] {
        return query(
            "SELECT encode(float4send(r), 'hex'), n::text, v FROM tv_e2e_r ORDER BY n")["value"]
                                                                                       ["rows"];
    };
    const auto times = [] {
        return query(
            "SELECT (at AT TIME ZONE 'UTC')::text, encode(float8send(d), 'hex'), v FROM "
            "tv_e2e_td ORDER BY d")["value"]["rows"];
    };
    const auto shows = [](int row, int col, const std::string& text) {
        wait_for(
            "document.querySelector('[data-screen=\"TableView\"] [role=\"gridcell\"][data-row=\"" +
            std::to_string(row) + "\"][data-col=\"" + std::to_string(col) +
            "\"]')?.textContent === " + Json(text).dump());
    };
    const auto undone = [](const auto& read, const Json& before, const std::string& label) {
        close_toasts();
        pointer_click(element_of("document.querySelector('[data-testid=\"table-name\"]')"));
        keys({{"z", true}});
        wait_for_toast("Deshecho: " + label);
        EXPECT_EQ(read(), before);
    };
    // An edit and its undo, each read back through `read`.
    const auto edited = [&](const auto& read, int row, int col, const std::string& text,
                            const Json& after) {
        const Json before = read();
        close_toasts();
        edit_cell(row, col, text);
        wait_for_toast("Celda actualizada (Ctrl+Z para deshacer)");
        EXPECT_EQ(read(), after);
        undone(read, before, "Editar celda");
    };
    const auto deleted = [&](const auto& read, int row, const Json& after) {
        const Json before = read();
        close_toasts();
        pointer_click(cell(row, 0), 2);
        pointer_click(menu_item("Eliminar fila"));
        pointer_click(button("Eliminar", "document.querySelector('[role=\"alertdialog\"]')"));
        wait_for_toast("Fila eliminada (Ctrl+Z para deshacer)");
        EXPECT_EQ(read(), after);
        undone(read, before, "Eliminar fila");
        wait_rows(static_cast<int>(before.size()));
    };
    const auto duplicated = [](int row) {
        close_toasts();
        pointer_click(cell(row, 0), 2);
        hover(menu_item("Duplicar fila"));
        pointer_click(menu_item("Con PK (copia exacta)"));
    };

    // Paged by the key: -0 first, then 1.2345678.
    reload_tables(id_, "postgres", "tv_e2e_r");
    open_table(id_, "tv_e2e_r");
    wait_rows(2);
    shows(0, 0, "-0");
    edited(reals, 1, 2, "z", Json::parse(R"([["3f9e0651","1","z"],["80000000","2","b"]])"));
    // A key edited and put back: -0 keeps its sign.
    shows(1, 2, "a");
    edited(reals, 0, 0, "2.5", Json::parse(R"([["3f9e0651","1","a"],["40200000","2","b"]])"));
    shows(0, 0, "-0");
    deleted(reals, 1, Json::parse(R"([["80000000","2","b"]])"));
    // The copy is read by its real key; the sequence gives its n.
    duplicated(1);
    wait_for_toast("Consulta ejecutada");
    EXPECT_EQ(reals(),
              Json::parse(R"([["3f9e0651","1","a"],["80000000","2","b"],["3f9e0651","3","a"]])"));

    const Json both = Json::parse(R"([["2024-01-02 03:04:05.123456","3fd3333333333333","y"],)"
                                  R"(["2024-01-02 03:04:05.123456","3fd3333333333334","x"]])");
    ASSERT_EQ(times(), both);
    // Paged by (at, d): 0.3 first, then 0.30000000000000004.
    open_table(id_, "tv_e2e_td");
    wait_rows(2);
    shows(1, 1, "0.30000000000000004");
    Json after = both;
    after[1][2] = "z";
    edited(times, 1, 2, "z", after);
    shows(1, 2, "x");
    deleted(times, 1, Json::array({both[0]}));
    // An exact copy reaches the server, which refuses the key it already holds.
    duplicated(1);
    wait_for(
        "[...document.querySelectorAll('[data-testid=\"toast-message\"]')].some((t) => "
        "t.textContent.includes('tv_e2e_td_pkey'))");
    EXPECT_EQ(times(), both);
    query("DROP TABLE IF EXISTS tv_e2e_r");
    query("DROP TABLE IF EXISTS tv_e2e_td");
}

// The page shows json and jsonb re-serialised; an undone edit puts back the text stored.
TEST_F(PostgresTable, JsonEditsAreTakenBackToTheStoredText) {
    for (const char* sql :
         {"DROP TABLE IF EXISTS tv_e2e_j",
          "CREATE TABLE tv_e2e_j(id int PRIMARY KEY, js json, jb jsonb)",
          "INSERT INTO tv_e2e_j VALUES (1, '{\"b\":1,  \"a\":1, \"a\":2}', '{\"n\": 1.50, \"a\": "
          "[1, 2]}')"}) {
        Json r = query(sql);
        ASSERT_EQ(r["ok"], true) << sql << " " << r.dump();
    }
    const auto texts = [] {
        return query("SELECT js::text, jb::text FROM tv_e2e_j")["value"]["rows"];
    };
    const Json stored = texts();
    ASSERT_EQ(stored,
              Json::parse(R"([["{\"b\":1,  \"a\":1, \"a\":2}","{\"a\": [1, 2], \"n\": 1.50}"]])"));
    reload_tables(id_, "postgres", "tv_e2e_j");
    open_table(id_, "tv_e2e_j");
    wait_rows(1);
    for (int col : {1, 2}) {
        SCOPED_TRACE(col);
        close_toasts();
        edit_cell(0, col, "[7]");
        wait_for_toast("Celda actualizada (Ctrl+Z para deshacer)");
        EXPECT_EQ(texts()[0][col - 1], "[7]");
        close_toasts();
        pointer_click(element_of("document.querySelector('[data-testid=\"table-name\"]')"));
        keys({{"z", true}});
        wait_for_toast("Deshecho: Editar celda");
        EXPECT_EQ(texts(), stored);
    }
    query("DROP TABLE IF EXISTS tv_e2e_j");
}

TEST_F(PostgresTable, KeysAndOldValuesComeBackExactly) {
    open_table(id_, "tv_e2e_t");
    wait_rows(2);
    const auto values = [] {
        return query("SELECT id, coalesce(v, '<null>') FROM tv_e2e_t ORDER BY id")["value"]["rows"];
    };
    // The key ' a' keeps its blank; the old '' comes back as '', not NULL.
    close_toasts();
    edit_cell(0, 1, "x");
    wait_for_toast("Celda actualizada (Ctrl+Z para deshacer)");
    EXPECT_EQ(values(), Json::parse(R"([[" a","x"],["b","NULL"]])"));
    close_toasts();
    pointer_click(element_of("document.querySelector('[data-testid=\"table-name\"]')"));
    keys({{"z", true}});
    wait_for_toast("Deshecho: Editar celda");
    EXPECT_EQ(values(), Json::parse(R"([[" a",""],["b","NULL"]])"));

    // The text 'NULL' is put back as a text.
    close_toasts();
    pointer_click(cell(1, 0), 2);
    pointer_click(menu_item("Eliminar fila"));
    pointer_click(button("Eliminar", "document.querySelector('[role=\"alertdialog\"]')"));
    wait_for_toast("Fila eliminada (Ctrl+Z para deshacer)");
    EXPECT_EQ(values(), Json::parse(R"([[" a",""]])"));
    close_toasts();
    keys({{"z", true}});
    wait_for_toast("Deshecho: Eliminar fila");
    EXPECT_EQ(values(), Json::parse(R"([[" a",""],["b","NULL"]])"));
}

}  // namespace
