// A selection run from the SQL editor of the real window names the failing
// statement's line as the editor numbers it, not as the selection does.

#include <gtest/gtest.h>

#include <string>

#include "window.h"

using e2e::Json;

namespace {

constexpr const char* kShift = "\xee\x80\x88";    // U+E008
constexpr const char* kArrowUp = "\xee\x80\x93";  // U+E013
constexpr const char* kHome = "\xee\x80\x91";     // U+E011

class SelectionLines : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        if (!make_home()) return;
        const std::string file = (home() / "lineas.db").string();
        e2e::make_sqlite_database(file, "CREATE TABLE t(a INT);");
        save_sqlite_connection("lineas", "Líneas", file);
        start_window("webdriver-selection-lines.log");
    }

    static Json press(const std::string& key) { return {{"type", "keyDown"}, {"value", key}}; }
    static Json release(const std::string& key) { return {{"type", "keyUp"}, {"value", key}}; }
};

TEST_F(SelectionLines, AFailingStatementOfASelectionCountsLinesFromTheEditorsTop) {
    ASSERT_EQ(connect_in_page("lineas"), "ok");
    open_query_tab();
    click("select[aria-label=\"Conexión\"] option[value=\"lineas\"]");
    click(".monaco-editor .view-lines");
    // Four lines; the cursor ends on the fourth.
    keys({{"a", true},
          {std::string("SELECT 1;") + e2e::kEnter + "SELECT 2;" + e2e::kEnter +
               "INSERT INTO t VALUES (3);" + e2e::kEnter + "SELECT nope FROM t;",
           false}});
    // Lines three and four selected, and run.
    Json actions = Json::array({press(kShift), press(kArrowUp), release(kArrowUp), press(kHome),
                                release(kHome), release(kShift)});
    driver_->post(
        "/actions",
        {{"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}});
    keys({{e2e::kEnter, true}});
    const Json shown = wait_for(R"(document.querySelector('[role="alert"] pre')?.textContent)");
    EXPECT_EQ(shown,
              "Error en la sentencia 2 de 2 (línea 4): no such column: nope\nLa anterior se "
              "ejecutó.");
}

}  // namespace
