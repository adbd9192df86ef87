// The SQL editor in the real window: a query typed into the code editor runs
// on a real SQLite file and its rows show in the data grid. The code editor
// and its worker load under the page's policy, from the program itself.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/invoke_process.h"
#include "window.h"

namespace fs = std::filesystem;
using e2e::Json;

namespace {

// Results too large to travel inside a script: `wide` has every kind of
// cell (nulls, empty texts, the largest integers, escapes, control
// characters, a leading byte-order mark, characters beyond the first plane)
// over about 1.5 MB; `huge` has one cell of a mebibyte among short ones.
const std::string kLargeTables = R"SQL(
    CREATE TABLE wide(id INTEGER PRIMARY KEY, big INTEGER, t TEXT, n TEXT, pad TEXT);
    WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 4000)
    INSERT INTO wide SELECT i,
      CASE i % 3 WHEN 0 THEN 9223372036854775807 WHEN 1 THEN -9223372036854775808 ELSE i * 1000003 END,
      CASE i % 6 WHEN 0 THEN '' WHEN 1 THEN 'q"b\s' || char(0, 1, 9, 10, 13, 8232) || '😀ñ€'
        WHEN 2 THEN char(65279) || 'bom' WHEN 3 THEN 'x' || i WHEN 4 THEN NULL
        ELSE 'ünïcödé ' || char(128512, 160, 8233) END,
      CASE WHEN i % 4 = 0 THEN NULL ELSE 'n' || i END,
      printf('%.*c', 300 + i % 7, 'p') FROM k;
    CREATE TABLE huge(id INTEGER PRIMARY KEY, body TEXT);
    INSERT INTO huge VALUES (1, 'corto'), (2, 'ab' || printf('%.*c', 1048576, 'z')), (3, NULL);
)SQL";

class EditorEndToEnd : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        if (!make_home()) return;
        db_path_ = *home_ / "tienda.db";
        e2e::make_sqlite_database(
            db_path_,
            "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, price REAL);"
            "INSERT INTO items(name, price) VALUES ('tornillo', 0.25), ('tuerca', NULL), "
            "('arandela ''plana''', 3);" +
                kLargeTables);
        save_sqlite_connection("tienda", "Tienda", db_path_);
        start_window("webdriver-editor.log");
        // Every refusal of the page's policy from here on is kept, and so is
        // every worker the page starts, with what it answers.
        driver_->execute(R"JS(
            window.__tsq_violations = [];
            document.addEventListener("securitypolicyviolation",
              (e) => window.__tsq_violations.push(`${e.effectiveDirective} ${e.blockedURI}`));
            const PageWorker = window.Worker;
            window.__tsq_workers = { started: [], answers: 0, errors: [] };
            window.Worker = class extends PageWorker {
              constructor(address, options) {
                super(address, options);
                window.__tsq_workers.started.push(new URL(String(address), location.href).href);
                this.addEventListener("message", () => window.__tsq_workers.answers++);
                this.addEventListener("error", (e) => window.__tsq_workers.errors.push(String(e.message)));
              }
            };
            return true;)JS");
    }

    static inline std::string db_path_;
};

TEST_F(EditorEndToEnd, AQueryTypedInTheEditorShowsItsRowsInTheGrid) {
    ASSERT_EQ(connect_in_page("tienda"), "ok");

    // The title bar's "Query" opens a tab; its editor loads on first sight.
    open_query_tab();
    click(R"(select[aria-label="Conexión"] option[value="tienda"])");

    click(".monaco-editor .view-lines");
    keys({{"a", true}, {"SELECT name, price FROM items ORDER BY id", false}, {e2e::kEnter, true}});

    Json count = wait_for(R"(document.querySelector('[data-testid="result-count"]')?.textContent)");
    EXPECT_EQ(count, "3 filas");
    Json grid = driver_->execute(R"JS(
        const grid = document.querySelector('[data-testid="data-grid"]');
        return {
          header: [...grid.querySelectorAll('[role="columnheader"]')].map((h) => h.textContent),
          rows: [...grid.querySelectorAll('[role="row"][data-row]')].map((r) =>
            [...r.querySelectorAll('[role="gridcell"]')].map((c) => c.textContent)),
          counter: grid.querySelector('[data-testid="grid-count"]').textContent,
        };)JS");
    EXPECT_EQ(grid["header"], Json::array({"#", "name", "price"}));
    EXPECT_EQ(grid["rows"],
              Json::parse(R"([["tornillo","0.25"],["tuerca","null"],["arandela 'plana'","3"]])"))
        << grid.dump();
    EXPECT_EQ(grid["counter"], "3 × 2");

    // The sent text is what was typed, and the tab knows no other.
    Json editor = driver_->execute(R"JS(
        return document.querySelector(".monaco-editor .view-lines").textContent.replaceAll("\u00a0", " ");)JS");
    EXPECT_EQ(editor, "SELECT name, price FROM items ORDER BY id");
}

TEST_F(EditorEndToEnd, TheCodeEditorAndItsWorkerLoadFromTheProgramUnderThePolicy) {
    // A second tab: its editor offers the keywords while its worker reads the text.
    driver_->execute(R"JS(
        document.querySelector('button[aria-label="Nueva query"]').click();
        return true;)JS");
    wait_for(R"(document.querySelectorAll('button[aria-label^="Cerrar Query"]').length === 2 &&
                document.querySelector('[data-testid="sql-editor"][data-ready="true"] .monaco-editor'))");
    click(".monaco-editor .view-lines");
    keys({{"a", true}, {"SEL", false}});
    Json offered = wait_for(R"([...document.querySelectorAll(".suggest-widget .monaco-list-row")]
                                 .map((row) => row.getAttribute("aria-label")).join("|") || null)");
    EXPECT_NE(offered.get<std::string>().find("SELECT"), std::string::npos) << offered.dump();
    wait_for("window.__tsq_workers.answers > 0");

    Json workers = driver_->execute("return window.__tsq_workers;");
    // One per editor that needed one; each from a file of the page.
    ASSERT_FALSE(workers["started"].empty()) << workers.dump();
    for (const auto& address : workers["started"]) {
        EXPECT_TRUE(address.get<std::string>().starts_with("app://localhost/assets/editor.worker"))
            << address;
    }
    EXPECT_EQ(workers["errors"], Json::array());
    // Nothing of the page comes from anywhere else.
    Json sources = driver_->execute(R"JS(
        return [...document.querySelectorAll("script[src], link[href]")].map((e) => e.src || e.href);)JS");
    for (const auto& source : sources)
        EXPECT_TRUE(source.get<std::string>().starts_with("app://localhost/")) << source;
    EXPECT_EQ(driver_->execute("return window.__tsq_violations;"), Json::array());
    // Nor was anything refused before the listener was in place: the page's
    // console reports every refusal of its policy.
    std::ifstream log(log_path_);
    for (std::string line; std::getline(log, line);) {
        EXPECT_EQ(line.find("Content Security Policy"), std::string::npos) << line;
        EXPECT_EQ(line.find("Refused to"), std::string::npos) << line;
    }
}

TEST_F(EditorEndToEnd, ALargeResultReachesThePageAsTheCommandAnswersIt) {
    // What the command answers, through the program without its window.
    test_support::InvokeProcess headless;
    ASSERT_TRUE(headless.call("connect_db", {{"connectionId", "tienda"}}).contains("ok"));
    // The third has more rows than one block of the table form, and cells
    // that lower-case into other characters (U+0130, the Kelvin sign).
    const char* kBlocks =
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 300000) "
        "SELECT i, CASE i % 5 WHEN 0 THEN NULL WHEN 1 THEN 'N' || char(304) || i "
        "WHEN 2 THEN 'x' || char(8490) || i WHEN 3 THEN 'ÑANDÚ ' || i ELSE 'Fila ' || i END "
        "AS t, '' AS vacio FROM k";
    for (const char* sql :
         {"SELECT * FROM wide ORDER BY id", "SELECT * FROM huge ORDER BY id", kBlocks}) {
        Json expected =
            headless.call("execute_query",
                          {{"connectionId", "tienda"}, {"database", nullptr}, {"sql", sql}})["ok"];
        ASSERT_TRUE(expected.is_object()) << sql;
        ASSERT_GT(expected.dump().size(), std::size_t{1} << 20) << sql;

        Json answer = driver_->execute_async(R"JS(
            const [sql, done] = arguments;
            const bridge = window.__TESSAROND_BRIDGE__;
            bridge.invoke("connect_db", { connectionId: "tienda" })
              .then(() => bridge.invoke("execute_query", { connectionId: "tienda", database: null, sql }))
              .then((r) => {
                const rows = r.rows;
                const table = rows[Symbol.for("tessarond.table")];
                let same = true;
                for (let i = 0; i < rows.length; i++) {
                  const row = rows[i];
                  same = same && Array.isArray(row) && row.length === r.columns.length &&
                         row.every((v, c) => v === table.cell(i, c));
                }
                // The table's search finds what lower-casing each cell finds,
                // over the whole result and over a stretch of it.
                const searched = ["ni", "xk", "k1", "ñand", "fila 9", "i\u0307", "n", "é", "zz"].every((needle) =>
                  [[0, rows.length], [260000, 270000]].every(([from, to]) => {
                    const found = [];
                    table.search(needle, from, to, found);
                    const wanted = [];
                    for (let i = from; i < Math.min(to, rows.length); i++) {
                      if (rows[i].some((v) => (v ?? "").toLowerCase().includes(needle))) wanted.push(i);
                    }
                    return JSON.stringify(found) === JSON.stringify(wanted);
                  }));
                // What the grid sorts on: each cell's bytes, which are its text.
                let sortable = true;
                const span = new Uint32Array(2);
                const utf8 = new TextDecoder("utf-8", { ignoreBOM: true });
                for (let i = 0; i < rows.length && sortable; i++) {
                  for (let c = 0; c < r.columns.length; c++) {
                    const v = table.cell(i, c);
                    const bytes = table.bytesOf(i, c, span);
                    sortable = sortable && (v === null ? bytes === null : utf8.decode(bytes.subarray(span[0], span[1])) === v);
                  }
                }
                sortable = sortable && table.bytesOf(rows.length, 0, span) === undefined;
                done({
                  searched,
                  sortable,
                  keys: Object.keys(r),
                  columnar: typeof table === "object",
                  list: Array.isArray(rows) && rows[rows.length] === undefined && !(rows.length in rows),
                  same,
                  spread: JSON.stringify([...rows]) === JSON.stringify(rows.map((row) => row.slice())),
                  text: JSON.stringify(r),
                });
              }, (e) => done({ err: String(e) }));)JS",
                                             Json::array({sql}));
        ASSERT_TRUE(answer.contains("text")) << answer.dump().substr(0, 500);
        // The page reads it from its table form, as a list of lists all the same.
        EXPECT_EQ(answer["columnar"], true) << sql;
        EXPECT_EQ(answer["list"], true) << sql;
        EXPECT_EQ(answer["same"], true) << sql;
        EXPECT_EQ(answer["spread"], true) << sql;
        EXPECT_EQ(answer["searched"], true) << sql;
        EXPECT_EQ(answer["sortable"], true) << sql;
        EXPECT_EQ(answer["keys"],
                  Json::array({"columns", "rows", "rows_affected", "execution_ms", "is_select"}));
        Json got = Json::parse(answer["text"].get<std::string>());
        ASSERT_TRUE(got["execution_ms"].is_number()) << sql;
        got.erase("execution_ms");
        expected.erase("execution_ms");
        EXPECT_TRUE(got == expected) << sql << ": the page's answer differs from the command's";
    }
    headless.finish();
}

TEST_F(EditorEndToEnd, AHugeCellDrawsTheStartOfItsTextAndKeepsTheWholeForItsTooltip) {
    ASSERT_EQ(connect_in_page("tienda"), "ok");
    open_query_tab(
        R"(document.querySelectorAll('[data-testid="sql-editor"][data-ready="true"] .monaco-editor').length === document.querySelectorAll('[data-testid="sql-editor"]').length)");
    driver_->execute(R"JS(
        const selects = [...document.querySelectorAll('select[aria-label="Conexión"]')];
        const select = selects[selects.length - 1];
        const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
        set.call(select, "tienda");
        select.dispatchEvent(new Event("change", { bubbles: true }));
        return true;)JS");
    const Json lines = driver_->post(
        "/elements", {{"using", "css selector"}, {"value", ".monaco-editor .view-lines"}});
    ASSERT_FALSE(lines.empty());
    click_element(lines.back().begin().value().get<std::string>(), "the last editor");
    keys({{"a", true}, {"SELECT body FROM huge ORDER BY id", false}, {e2e::kEnter, true}});

    wait_for(
        R"([...document.querySelectorAll('[data-testid="result-count"]')].some((c) => c.textContent === "3 filas"))");
    Json cells = driver_->execute(R"JS(
        const grid = [...document.querySelectorAll('[data-testid="data-grid"]')].find((g) =>
          g.querySelector('[data-testid="grid-count"]').textContent === "3 × 1");
        return [...grid.querySelectorAll('[role="gridcell"]')].map((c) =>
          ({ shown: c.textContent.length, start: c.textContent.slice(0, 3), tip: (c.title || "").length }));)JS");
    ASSERT_EQ(cells.size(), 3u) << cells.dump();
    EXPECT_EQ(cells[0], Json({{"shown", 5}, {"start", "cor"}, {"tip", 5}}));
    // The huge cell draws a bounded start of its text; its tooltip is all of it.
    EXPECT_EQ(cells[1]["start"], "abz");
    EXPECT_LE(cells[1]["shown"].get<int>(), 1000);
    EXPECT_GE(cells[1]["shown"].get<int>(), 100);
    EXPECT_EQ(cells[1]["tip"], 2 + (1 << 20));
    EXPECT_EQ(cells[2]["start"], "nul");
}

}  // namespace
