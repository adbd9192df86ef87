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
#include "webdriver.h"

namespace fs = std::filesystem;
using e2e::Json;

namespace {

// WebDriver's codes for the keys that are not characters.
constexpr const char* kControl = "\xee\x80\x89";  // U+E009
constexpr const char* kEnter = "\xee\x80\x87";    // U+E007

// Key presses of the keyboard, one character (or key code) after another,
// with Control held around those of `with_control`.
Json key_presses(const std::vector<std::pair<std::string, bool>>& groups) {
    Json actions = Json::array();
    for (const auto& [text, with_control] : groups) {
        if (with_control) actions.push_back({{"type", "keyDown"}, {"value", kControl}});
        for (size_t i = 0; i < text.size();) {
            // One UTF-8 sequence at a time: the key codes are three bytes long.
            const auto lead = static_cast<unsigned char>(text[i]);
            const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            const std::string key = text.substr(i, length);
            actions.push_back({{"type", "keyDown"}, {"value", key}});
            actions.push_back({{"type", "keyUp"}, {"value", key}});
            i += length;
        }
        if (with_control) actions.push_back({{"type", "keyUp"}, {"value", kControl}});
    }
    return {
        {"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}};
}

Json saved_sqlite_connection(const std::string& id, const std::string& path) {
    return {{"id", id},
            {"name", "Tienda"},
            {"host", path},
            {"port", 0},
            {"user", ""},
            {"password_enc", ""},
            {"database", nullptr},
            {"db_type", "sqlite"},
            {"mysql_client_lib", "libmariadb"},
            {"pg_ssl_mode", "prefer"},
            {"color", nullptr},
            {"favorite", false},
            {"created_at", "1700000000"}};
}

void make_database(const std::string& path, const std::string& script) {
    sqlite3* db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

class EditorEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "run through scripts/test-e2e (needs an X server)";
        home_ = std::make_unique<test_support::TempDir>();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const std::string folder = *home_ / name;
            fs::create_directories(folder);
            setenv(name, folder.c_str(), 1);
        }
        db_path_ = *home_ / "tienda.db";
        make_database(db_path_,
                      "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, price REAL);"
                      "INSERT INTO items(name, price) VALUES ('tornillo', 0.25), ('tuerca', NULL), "
                      "('arandela ''plana''', 3);");
        const fs::path saved =
            fs::path(*home_ / "XDG_CONFIG_HOME") / "TessarondSQL" / "connections.json";
        fs::create_directories(saved.parent_path());
        std::ofstream(saved) << Json::array({saved_sqlite_connection("tienda", db_path_)}).dump(2);

        const char* logs = std::getenv("TSQ_E2E_LOG_DIR");
        driver_ = std::make_unique<e2e::WebDriver>(
            logs ? std::string(logs) + "/webdriver-editor.log" : *home_ / "webdriver-editor.log");
        driver_->start_session(std::string(TSQ_BINARY_DIR) + "/tessarond-sql");
        Json ready = driver_->execute_async(R"JS(
            const done = arguments[arguments.length - 1];
            (function poll() {
              const root = document.getElementById("root");
              if (document.readyState === "complete" && root && root.children.length > 0) done(true);
              else setTimeout(poll, 25);
            })();)JS");
        ASSERT_EQ(ready, true);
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
    driver_->post("/actions", key_presses({{"a", true},
                                           {"SELECT name, price FROM items ORDER BY id", false},
                                           {kEnter, true}}));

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
    driver_->post("/actions", key_presses({{"a", true}, {"SEL", false}}));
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
