// The result pane of the real window says above a script's result that the
// transaction the script left open was rolled back, and the file keeps
// nothing of it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "support/invoke_process.h"
#include "window.h"

using e2e::Json;

namespace {

// Compared with the notice's whole textContent, so one changed accent or space fails the test. The
// pieces join with nothing between them: the space that ends a piece belongs to the text.
constexpr const char* kNotice =
    "El script terminó con una transacción abierta y se deshizo (ROLLBACK): lo hecho dentro de "
    "ella no se guardó (en MySQL, las tablas no transaccionales conservan sus cambios). Termina "
    "el script con COMMIT para guardarlo.";

class ResultNoticeEndToEnd : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        if (!make_home()) return;
        db_path_ = (home() / "almacen.db").string();
        // SQLite numbers the rows as they go in: 'tornillo' gets id 1, which the test deletes, and
        // 'tuerca' gets id 2.
        e2e::make_sqlite_database(db_path_,
                                  "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT);"
                                  "INSERT INTO items(name) VALUES ('tornillo'), ('tuerca');");
        save_sqlite_connection("almacen", "Almacén", db_path_);
        // Comes after the connection is saved, because the program reads its saved connections
        // when it starts.
        start_window("webdriver-result-notice.log");
    }

    // The rows of `items` as another connection sees them.
    static int items_in_file() {
        sqlite3* db = nullptr;
        // Stays -1 when opening, preparing or stepping fails, so a failure can't pass for an empty
        // table or for the expected 2.
        int count = -1;
        if (sqlite3_open_v2(db_path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM items", -1, &stmt, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW) {
                count = sqlite3_column_int(stmt, 0);
            }
            sqlite3_finalize(stmt);
        }
        // Also reached after a failed open, which can still leave a handle to release; closing
        // null does nothing.
        sqlite3_close(db);
        return count;
    }

    static inline std::string db_path_;
};

TEST_F(ResultNoticeEndToEnd, AScriptThatLeftItsTransactionOpenShowsTheWarningAboveItsRows) {
    ASSERT_EQ(connect_in_page("almacen"), "ok");
    open_query_tab();
    click(R"(select[aria-label="Conexión"] option[value="almacen"])");

    click(".monaco-editor .view-lines");
    // Control+A selects what the editor holds, so the script replaces it, and Control+Enter runs
    // it. The script has no COMMIT: that is the case under test.
    keys({{"a", true},
          {"BEGIN; DELETE FROM items WHERE id = 1; SELECT id, name FROM items", false},
          {e2e::kEnter, true}});

    Json shown = wait_for(R"JS((() => {
        const notice = document.querySelector('[data-testid="result-notice"]');
        const count = document.querySelector('[data-testid="result-count"]');
        if (!notice || !count) return null;
        return {
          notice: notice.textContent,
          count: count.textContent,
          above: notice.getBoundingClientRect().bottom <= count.getBoundingClientRect().top,
          visible: notice.getBoundingClientRect().height > 0,
        };
      })())JS");
    EXPECT_EQ(shown["notice"], kNotice) << shown.dump();
    // The SELECT runs inside the open transaction, after the DELETE: 2 - 1 = 1 row.
    EXPECT_EQ(shown["count"], "1 filas");
    EXPECT_EQ(shown["above"], true) << shown.dump();
    EXPECT_EQ(shown["visible"], true);
    // What the script deleted inside its transaction is still in the file.
    EXPECT_EQ(items_in_file(), 2);
}

}  // namespace
