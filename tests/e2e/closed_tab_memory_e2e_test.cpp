// A closed query tab gives its memory back: once the tab is closed and the
// page has collected, nothing keeps the tab's result or its code editor's
// text model reachable. Each is held here only through a WeakRef, taken
// from the page's own screen while the tab is open. And query tabs come
// and go without touching the page's style sheets: the web view builds its
// fonts again after each change of them and keeps what it built before.

#include <gtest/gtest.h>

#include <string>

#include "window.h"

using e2e::Json;

namespace {

class ClosedTabMemoryEndToEnd : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        if (!make_home()) return;
        const std::string db = (home() / "filas.db").string();
        e2e::make_sqlite_database(
            db,
            "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT);"
            "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 10000)"
            "INSERT INTO items SELECT i, 'fila ' || i FROM k;");
        save_sqlite_connection("filas", "Filas", db);
        start_window("webdriver-closed-tab-memory.log");
    }
};

// What the open tab's screen holds: the result its grid shows and the text
// model of its code editor, found through the page's component tree from
// their elements, each kept only weakly.
constexpr const char* kHoldWeakly = R"JS(
    const climb = (element, pick) => {
      const key = Object.keys(element).find((k) => k.startsWith("__reactFiber$"));
      for (let fiber = element[key]; fiber; fiber = fiber.return) {
        const found = pick(fiber);
        if (found) return found;
      }
      return null;
    };
    const result = climb(document.querySelector('[data-testid="data-grid"]'), (f) => {
      const r = f.memoizedProps && f.memoizedProps.result;
      return r && r.rows && r.rows.length === 10000 ? r : null;
    });
    const model = climb(document.querySelector('[data-testid="sql-editor"]'), (f) => {
      for (let h = f.memoizedState; h && typeof h === "object" && "next" in h; h = h.next) {
        const held = h.memoizedState && h.memoizedState.current;
        if (held && typeof held.getModel === "function") return held.getModel();
      }
      return null;
    });
    window.__tsq_weak = { result: result && new WeakRef(result), model: model && new WeakRef(model) };
    return { result: !!result, model: !!model };)JS";

// Collects (the test build's full collection), a few times over if need be,
// each in a task of its own, and answers what is still reachable.
constexpr const char* kCollectAndLook = R"JS(
    const done = arguments[arguments.length - 1];
    let tries = 0;
    (function look() {
      __TESSAROND_TEST_COLLECT__();
      setTimeout(() => {
        const alive = { result: !!window.__tsq_weak.result.deref(), model: !!window.__tsq_weak.model.deref() };
        if ((!alive.result && !alive.model) || ++tries >= 20) done(alive);
        else setTimeout(look, 100);
      }, 0);
    })();)JS";

TEST_F(ClosedTabMemoryEndToEnd, AClosedTabsResultAndEditorModelAreCollected) {
    ASSERT_EQ(connect_in_page("filas"), "ok");
    open_query_tab();
    click("select[aria-label=\"Conexión\"] option[value=\"filas\"]");
    click(".monaco-editor .view-lines");
    keys({{"a", true}, {"SELECT * FROM items", false}, {e2e::kEnter, true}});
    ASSERT_EQ(wait_for(R"(document.querySelector('[data-testid="result-count"]')?.textContent)"),
              "10000 filas");
    ASSERT_EQ(driver_->execute(kHoldWeakly), Json({{"result", true}, {"model", true}}));

    driver_->execute(
        "document.querySelector('button[aria-label^=\"Cerrar Query\"]').click(); return true;");
    wait_for("!document.querySelector('[data-testid=\"query-tab\"]')");
    EXPECT_EQ(driver_->execute_async(kCollectAndLook), Json({{"result", false}, {"model", false}}));
}

// Each style sheet of the page, marked once; the answer lists the marks in
// the page's order, so that a sheet added, removed or put back shows.
constexpr const char* kStyleSheets = R"JS(
    window.__tsq_sheet_mark ??= 0;
    return [...document.styleSheets].map((sheet) => {
      const owner = sheet.ownerNode;
      if (!owner.dataset.tsqSheet) owner.dataset.tsqSheet = String(++window.__tsq_sheet_mark);
      return owner.dataset.tsqSheet;
    });)JS";

TEST_F(ClosedTabMemoryEndToEnd, TabsComeAndGoWithoutChangingThePagesStyleSheets) {
    ASSERT_EQ(connect_in_page("filas"), "ok");
    const auto tab_with_a_result = [&] {
        open_query_tab();
        click("select[aria-label=\"Conexión\"] option[value=\"filas\"]");
        click(".monaco-editor .view-lines");
        keys({{"a", true}, {"SELECT * FROM items WHERE id < 200", false}, {e2e::kEnter, true}});
        ASSERT_EQ(
            wait_for(R"(document.querySelector('[data-testid="result-count"]')?.textContent)"),
            "199 filas");
    };
    const auto close_tab = [&] {
        driver_->execute(
            "document.querySelector('button[aria-label^=\"Cerrar Query\"]').click(); return true;");
        wait_for("!document.querySelector('[data-testid=\"query-tab\"]')");
    };
    // The first tab brings the editor's code and its style sheets.
    tab_with_a_result();
    close_tab();
    const Json before = driver_->execute(kStyleSheets);
    for (int round = 0; round < 2; ++round) {
        tab_with_a_result();
        EXPECT_EQ(driver_->execute(kStyleSheets), before) << "tab open, round " << round;
        close_tab();
        EXPECT_EQ(driver_->execute(kStyleSheets), before) << "tab closed, round " << round;
    }
}

}  // namespace
