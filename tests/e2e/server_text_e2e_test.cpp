// Text as the server holds it, in the real window: the server's warnings
// under a script's result and in the toasts of a cell edit and a designer
// save; a MariaDB column default with a character of four bytes kept through
// a comment change; a SQLite row whose text is not UTF-8 deleted and put
// back, and a cell of such text edited and taken back, byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "window.h"

using e2e::Json;

namespace {

constexpr const char* kDatabase = "st_e2e";

class ServerText : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        if (!make_home()) return;
        const std::string file = (home() / "legacy.db").string();
        e2e::make_sqlite_database(file,
                                  "CREATE TABLE s(id INTEGER PRIMARY KEY, txt TEXT);"
                                  "INSERT INTO s VALUES (1, CAST(X'61F16F' AS TEXT)), "
                                  "(2, CAST(X'C3' AS TEXT));");
        save_sqlite_connection("legacy", "Legado", file);
        start_window("webdriver-server-text.log");
        if (driver_ == nullptr || e2e::environment("TSQ_MARIADB_HOST").empty()) return;
        maria_ = save_connection_in_page(e2e::mariadb_connection("Maria"));
        ASSERT_EQ(connect_in_page(maria_), "ok");
        for (const std::string& sql : {std::string("DROP DATABASE IF EXISTS ") + kDatabase,
                                       std::string("CREATE DATABASE ") + kDatabase}) {
            ASSERT_EQ(invoke("execute_query", {{"connectionId", maria_}, {"sql", sql}})["ok"],
                      true);
        }
        // A decimal given more digits than it keeps is rounded with a note,
        // in strict mode too.
        for (const char* sql :
             {"CREATE TABLE dn(id INT PRIMARY KEY, d DECIMAL(5,2))",
              "INSERT INTO dn VALUES (1, 1.25)",
              "CREATE TABLE dd(id INT PRIMARY KEY, d DECIMAL(5,2))",
              "INSERT INTO dd VALUES (1, 1.25), (2, 1.25), (3, 1.25), (4, 1.25), (5, 1.25), (6, "
              "1.25), (7, 1.25)",
              "CREATE TABLE du(id INT PRIMARY KEY, u VARCHAR(20) CHARACTER SET utf8mb4 DEFAULT "
              "'\xF0\x9F\x98\x80')"}) {
            ASSERT_EQ(query(sql)["ok"], true) << sql;
        }
    }

    static void TearDownTestSuite() {
        if (driver_ != nullptr && !maria_.empty())
            (void)query(std::string("DROP DATABASE IF EXISTS ") + kDatabase);
        WindowSuite::TearDownTestSuite();
    }

    void SetUp() override {
        WindowSuite::SetUp();
        close_toasts();
    }

    static Json query(const std::string& sql, const std::string& id = maria_,
                      const std::string& database = kDatabase) {
        return invoke("execute_query",
                      {{"connectionId", id}, {"database", database}, {"sql", sql}});
    }
    // The first cell of a query's answer.
    static Json first(const std::string& sql, const std::string& id = maria_,
                      const std::string& database = kDatabase) {
        const Json r = query(sql, id, database);
        EXPECT_EQ(r["ok"], true) << sql << ": " << r.dump();
        return r["ok"] == true ? r["value"]["rows"][0][0] : Json();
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
    static std::string table_name() {
        return element_of("document.querySelector('[data-testid=\"table-name\"]')");
    }
    static void edit_cell(int row, int col, const std::string& text) {
        pointer_click(table_name());
        pointer_click(cell(row, col), 0, 2);
        element_of(
            "document.querySelector('[data-screen=\"TableView\"] input[aria-label^=\"Editar \"]')");
        keys({{"a", true}, {text, false}, {e2e::kEnter, false}});
    }
    static void undo() {
        pointer_click(table_name());
        keys({{"z", true}});
    }
    // The structure's column designer of a MariaDB table.
    static void open_columns(const std::string& table) {
        open_table(maria_, table, kDatabase);
        pointer_click(
            element_of("[...document.querySelectorAll('[role=\"tab\"]')].find((t) => "
                       "t.textContent.startsWith('Estructura'))"));
        pointer_click(
            element_of("[...document.querySelectorAll('[data-testid=\"structure-tabs\"] "
                       "[role=\"tab\"]')].find((t) => t.textContent === 'Columnas')"));
    }
    static void save_structure() {
        pointer_click(element_of(
            "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === "
            "'Guardar cambios' && !b.disabled)"));
    }

    static inline std::string maria_;
};

// Delete and Ctrl+Z put the stored bytes back, not the U+FFFD the grid
// shows; so do the undo of a cell edit and a copy of the row.
TEST_F(ServerText, SqliteTextThatIsNotUtf8IsPutBackAsStored) {
    ASSERT_EQ(connect_in_page("legacy"), "ok");
    const auto hex = [](int id) {
        return first("SELECT hex(txt) FROM s WHERE id = " + std::to_string(id), "legacy", "main");
    };
    open_table("legacy", "s");
    pointer_click(cell(0, 0), 2);
    pointer_click(menu_item("Eliminar fila"));
    pointer_click(
        element_of("[...document.querySelectorAll('[role=\"alertdialog\"] button')].find((b) => "
                   "b.textContent.trim() === 'Eliminar')"));
    wait_for_toast("Fila eliminada (Ctrl+Z para deshacer)");
    close_toasts();
    undo();
    wait_for_toast("Deshecho: Eliminar fila");
    EXPECT_EQ(hex(1), "61F16F");

    close_toasts();
    edit_cell(1, 1, "x");
    wait_for_toast("Celda actualizada (Ctrl+Z para deshacer)");
    EXPECT_EQ(hex(2), "78");
    close_toasts();
    undo();
    wait_for_toast("Deshecho: Editar celda");
    EXPECT_EQ(hex(2), "C3");

    // A copy with a new key is made by the server from the stored row.
    close_toasts();
    wait_for(
        "document.querySelectorAll('[data-screen=\"TableView\"] [role=\"row\"][data-row]')"
        ".length === 2");
    pointer_click(cell(0, 0), 2);
    hover(menu_item("Duplicar fila"));
    pointer_click(menu_item("Sin PK (nuevo id)"));
    wait_for_toast("Consulta ejecutada");
    EXPECT_EQ(hex(3), "61F16F");
}

// A script whose statements drew notes: the first five lines under the
// result, each naming its statement, and the rest counted. (The script has
// no character the driver types with Shift.)
TEST_F(ServerText, TheServersWarningsShowUnderTheResult) {
    ASSERT_FALSE(maria_.empty()) << "no MariaDB test server";
    open_query_tab();
    click("select[aria-label=\"Conexión\"] option[value=\"" + maria_ + "\"]");
    click("select[aria-label=\"Base de datos\"] option[value=\"" + std::string(kDatabase) + "\"]");
    click(".monaco-editor .view-lines");
    keys({{"a", true}, {"SELECT 1; UPDATE dd SET d = 1.234", false}, {e2e::kEnter, true}});
    const Json lines = wait_for(
        "(() => { const l = [...document.querySelectorAll('[data-testid=\"result-warning\"]')]"
        ".map((e) => e.textContent); return l.length ? l : null; })()");
    const std::string note = "Sentencia 2 · Note 1265: Data truncated for column 'd' at row ";
    EXPECT_EQ(lines, Json({note + "1", note + "2", note + "3", note + "4", note + "5"}));
    EXPECT_EQ(wait_for("document.querySelector('[data-testid=\"result-warnings-more\"]')"
                       "?.textContent"),
              "y 2 avisos más");
}

// A cell edit the server rounded, and a designer save that cut the stored
// values: each an error toast with the server's first message; the edit
// can still be taken back.
TEST_F(ServerText, ChangesTheServerAlteredSaySo) {
    ASSERT_FALSE(maria_.empty()) << "no MariaDB test server";
    const std::string truncated = "pero el servidor avisó: Data truncated for column 'd' at row 1";
    open_table(maria_, "dn", kDatabase);
    edit_cell(0, 1, "2.345");
    wait_for_toast("Celda actualizada, " + truncated);
    EXPECT_EQ(first("SELECT CAST(d AS CHAR) FROM dn"), "2.35");
    close_toasts();
    undo();
    wait_for_toast("Deshecho: Editar celda");
    EXPECT_EQ(first("SELECT CAST(d AS CHAR) FROM dn"), "1.25");

    close_toasts();
    open_columns("dn");
    const std::string length =
        "document.querySelector('[data-column-row=\"d\"] input[aria-label=\"Longitud/Conjunto\"]')";
    pointer_click(element_of(length));
    keys({{"a", true}, {"5,1", false}});
    save_structure();
    wait_for_toast("Estructura guardada, " + truncated);
    EXPECT_EQ(first("SELECT CAST(d AS CHAR) FROM dn"), "1.3");
}

// The catalogue writes the default as '?': a comment typed on the column and
// saved keeps the default the column holds.
TEST_F(ServerText, ACommentKeepsADefaultOfFourBytes) {
    ASSERT_FALSE(maria_.empty()) << "no MariaDB test server";
    const std::string held =
        "SELECT HEX(DEFAULT(t.u)) FROM (SELECT 1) AS one LEFT JOIN du AS t ON FALSE";
    ASSERT_EQ(first(held), "F09F9880");
    open_columns("du");
    pointer_click(element_of(
        "document.querySelector('[data-column-row=\"u\"] textarea[aria-label=\"Comentario\"]')"));
    keys({{"\xee\x80\x90", true}, {"nota", false}});  // Ctrl+End
    save_structure();
    wait_for_toast("Estructura guardada");
    EXPECT_EQ(first(held), "F09F9880");
    EXPECT_EQ(first("SELECT COLUMN_COMMENT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                    "'st_e2e' AND TABLE_NAME = 'du' AND COLUMN_NAME = 'u'"),
              "nota");
}

}  // namespace
