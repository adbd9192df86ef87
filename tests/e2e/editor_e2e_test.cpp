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

#include "program.h"
#include "support/invoke_process.h"

namespace fs = std::filesystem;
using e2e::Json;

namespace {

class EditorEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "run through scripts/test-e2e (needs an X server)";
        home_ = std::make_unique<test_support::TempDir>();
        e2e::use_xdg_folders_under(home_->path());
        db_path_ = *home_ / "tienda.db";
        driver_ = e2e::start_on_sqlite_file(
            home_->path(), db_path_,
            "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, price REAL);"
            "INSERT INTO items(name, price) VALUES ('tornillo', 0.25), ('tuerca', NULL), "
            "('arandela ''plana''', 3);",
            "tienda", "Tienda", "webdriver-editor.log");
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

    static void TearDownTestSuite() {
        driver_.reset();
        home_.reset();
    }

    void SetUp() override { ASSERT_NE(driver_, nullptr) << "the program did not start"; }

    // Waits in the page until `condition` (a script expression) holds, and answers its value.
    static Json wait_for(const std::string& condition) {
        return driver_->execute_async(
            "const done = arguments[arguments.length - 1];"
            "(function poll() { const value = (" +
            condition + "); if (value) done(value); else setTimeout(poll, 25); })();");
    }

    static std::string element(const std::string& css) {
        Json found = driver_->post("/element", {{"using", "css selector"}, {"value", css}});
        return found.begin().value().get<std::string>();
    }

    static inline std::unique_ptr<test_support::TempDir> home_;
    static inline std::string db_path_;
    // The driver's log, which also holds the page's console (the test build writes it there).
    static inline std::string log_path_;
    static inline std::unique_ptr<e2e::WebDriver> driver_;
};

TEST_F(EditorEndToEnd, AQueryTypedInTheEditorShowsItsRowsInTheGrid) {
    Json connected = driver_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.__TESSAROND_BRIDGE__.invoke("connect_db", { connectionId: "tienda" })
          .then(() => done("ok"), (e) => done(String(e)));)JS");
    ASSERT_EQ(connected, "ok");

    // The title bar's "Query" opens a tab; its editor loads on first sight.
    driver_->execute(R"JS(
        [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Query").click();
        return true;)JS");
    wait_for(
        R"(document.querySelector('[data-testid="sql-editor"][data-ready="true"] .monaco-editor'))");
    wait_for(R"(document.querySelector('select[aria-label="Conexión"] option[value="tienda"]'))");
    driver_->post(
        "/element/" + element(R"(select[aria-label="Conexión"] option[value="tienda"])") + "/click",
        Json::object());

    driver_->post("/element/" + element(".monaco-editor .view-lines") + "/click", Json::object());
    driver_->post("/actions",
                  e2e::key_presses({{"a", true},
                                    {"SELECT name, price FROM items ORDER BY id", false},
                                    {e2e::kEnter, true}}));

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
    driver_->post("/element/" + element(".monaco-editor .view-lines") + "/click", Json::object());
    driver_->post("/actions", e2e::key_presses({{"a", true}, {"SEL", false}}));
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

}  // namespace
