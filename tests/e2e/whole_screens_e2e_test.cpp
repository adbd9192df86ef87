// Screens that finish what they show, in the real window: the diagram of a
// real SQLite file saved as PNG holds every column of a table whose card
// scrolls on screen, with the card under it moved out of the way; and a
// connection saved with "Guardar y conectar" against a server that never
// answers closes the dialog and then says why it is not open.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/invoke_process.h"
#include "support/loopback.h"
#include "util/base64.h"
#include "window.h"

namespace fs = std::filesystem;
using e2e::Json;

namespace {

constexpr int kWideColumns = 20;

std::string column_name(int i) {
    return "columna_" + std::string(i < 10 ? "0" : "") + std::to_string(i);
}

// Four tables, two to a row: `a_ancha`, whose twenty columns scroll on its
// card, and `c_dos` under it.
std::string schema() {
    std::string wide = "CREATE TABLE a_ancha (" + column_name(1) + " INTEGER PRIMARY KEY";
    for (int i = 2; i <= kWideColumns; ++i) wide += ", " + column_name(i) + " TEXT";
    wide += ");";
    return wide +
           "CREATE TABLE b_uno (id INTEGER PRIMARY KEY, nota TEXT);"
           "CREATE TABLE c_dos (id INTEGER PRIMARY KEY, nota TEXT);"
           "CREATE TABLE d_tres (id INTEGER PRIMARY KEY, nota TEXT);";
}

class WholeScreensEndToEnd : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        if (!make_home()) return;
        const std::string db = *home_ / "esquema.db";
        e2e::make_sqlite_database(db, schema());
        // The connection names its database, so a click on its row opens it.
        save_sqlite_connection("esquema", "Esquema", db, "main");
        start_window("webdriver-whole-screens.log");
    }
};

TEST_F(WholeScreensEndToEnd, ASavedDiagramHoldsEveryColumnOfATableWhoseCardScrolls) {
    driver_->execute(
        "document.querySelector('[data-connection-id=\"esquema\"] "
        "[data-testid=\"connection-row\"]').click(); return true;");
    wait_for("document.querySelector('[data-screen=\"DatabaseOverviewScreen\"]')");
    press_in_page("Diagrama", "[data-screen=\"DatabaseOverviewScreen\"]");
    wait_for("document.querySelectorAll('.react-flow__node').length === 4");

    // The card's own list on screen: every column, in order, and more of them
    // than its height shows.
    Json listed = wait_for(R"(
        (() => { const names = [...document.querySelectorAll('[data-diagram-table="a_ancha"] [data-column]')]
                   .map((c) => c.getAttribute('data-column'));
                 return names.length === 20 ? names : null; })())");
    Json expected = Json::array();
    for (int i = 1; i <= kWideColumns; ++i) expected.push_back(column_name(i));
    ASSERT_EQ(listed, expected);
    Json scrolls = driver_->execute(R"JS(
        const list = document.querySelector('[data-diagram-table="a_ancha"] .diagram-column-list');
        return list.scrollHeight > list.clientHeight + 100;)JS");
    ASSERT_EQ(scrolls, true);
    // On screen c_dos sits under a_ancha, closer than a_ancha's whole list is long.
    Json under = driver_->execute(R"JS(
        const place = (id) => { const m = new DOMMatrixReadOnly(getComputedStyle(
          document.querySelector(`.react-flow__node[data-id="${id}"]`)).transform); return [m.m41, m.m42]; };
        return [place("a_ancha"), place("c_dos")];)JS");
    ASSERT_EQ(under, Json::parse("[[0, 0], [0, 220]]"));

    const fs::path folder = *home_ / "imagenes";
    fs::create_directories(folder);
    press_in_page("PNG", "[data-screen=\"DatabaseOverviewScreen\"]");
    e2e::answer_save_dialog("Exportar diagrama", (folder / "esquema").string());
    wait_for(
        "[...document.querySelectorAll('[data-testid=\"toast-message\"]')]"
        ".some((t) => t.textContent === 'Diagrama guardado (PNG)')");
    const std::string bytes = test_support::read_file(folder / "esquema.png");
    ASSERT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    // The picture read back in the page: a_ancha's bar found by its colour,
    // then at each place where the card's list puts a column's name (the
    // list's own offsets, at the picture's scale of 2) there must be the
    // name's light text, and none of the next card's bar; c_dos's bar must
    // begin below the last name.
    Json read = driver_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        const card = document.querySelector('[data-diagram-table="a_ancha"]');
        const bar = card.querySelector('.diagram-table-drag-handle');
        const lines = [...card.querySelectorAll('[data-column]')].map((line) => {
          const name = line.children[1];
          return { column: line.getAttribute('data-column'), top: line.offsetTop - bar.offsetTop,
                   height: line.offsetHeight, left: name.offsetLeft - bar.offsetLeft, width: name.offsetWidth };
        });
        const image = new Image();
        image.onerror = () => done({ error: 'the PNG does not load' });
        image.onload = () => {
          const canvas = document.createElement('canvas');
          canvas.width = image.width;
          canvas.height = image.height;
          const g = canvas.getContext('2d');
          g.drawImage(image, 0, 0);
          const px = g.getImageData(0, 0, canvas.width, canvas.height).data;
          const rgb = (x, y) => { const i = (y * canvas.width + x) * 4; return [px[i], px[i + 1], px[i + 2]]; };
          // The cards' bars are #1f6feb.
          const isBar = (x, y) => { const [r, gr, b] = rgb(x, y); return Math.abs(r - 31) < 16 && Math.abs(gr - 111) < 16 && Math.abs(b - 235) < 16; };
          const isText = (x, y) => rgb(x, y).every((c) => c > 140);
          let barTop = -1;
          for (let y = 0; y < canvas.height && barTop < 0; y++) {
            let run = 0;
            for (let x = 0; x < canvas.width / 2; x++) {
              run = isBar(x, y) ? run + 1 : 0;
              if (run >= 120) { barTop = y; break; }
            }
          }
          if (barTop < 0) return done({ error: 'no card bar in the picture' });
          let barLeft = 0;
          while (barLeft < canvas.width && !isBar(barLeft, barTop + 16)) barLeft++;
          const probe = barLeft + 120;
          let barBottom = barTop;
          while (barBottom < canvas.height && isBar(probe, barBottom)) barBottom++;
          let nextBar = barBottom;
          while (nextBar < canvas.height && !isBar(probe, nextBar)) nextBar++;
          const found = lines.map((line) => {
            const x0 = barLeft + 2 * line.left, y0 = barTop + 2 * line.top;
            let text = 0, bars = 0;
            for (let y = y0 + 2; y < y0 + 2 * line.height - 2; y++) {
              for (let x = x0; x < x0 + 2 * line.width; x++) if (isText(x, y)) text++;
              for (let x = barLeft; x < barLeft + 200; x++) if (isBar(x, y)) bars++;
            }
            return { column: line.column, text, bars, bottom: y0 + 2 * line.height };
          });
          done({ size: [canvas.width, canvas.height], barHeight: barBottom - barTop,
                 shownBar: 2 * bar.offsetHeight, nextBar, lines: found });
        };
        image.src = 'data:image/png;base64,' + arguments[0];)JS",
                                       Json::array({util::base64_encode(bytes)}));
    ASSERT_FALSE(read.contains("error")) << read.dump();
    EXPECT_NEAR(read["barHeight"].get<double>(), read["shownBar"].get<double>(), 3);
    ASSERT_EQ(read["lines"].size(), static_cast<size_t>(kWideColumns));
    for (const auto& line : read["lines"]) {
        SCOPED_TRACE(line["column"].get<std::string>());
        EXPECT_GT(line["text"].get<int>(), 20) << read.dump();
        EXPECT_EQ(line["bars"], 0);
    }
    // The card under it was moved down out of the way of the whole list.
    EXPECT_GT(read["nextBar"].get<int>(), read["lines"].back()["bottom"].get<int>());
    EXPECT_LT(read["nextBar"].get<int>(), read["size"][1].get<int>());
}

TEST_F(WholeScreensEndToEnd, SaveAndConnectToAServerThatNeverAnswersClosesAndSaysWhy) {
    // A loopback port that takes the connection and never says a word.
    test_support::LoopbackListener server;
    press_in_page("Conexión", "header");
    wait_for("document.querySelector('[role=\"dialog\"]')");
    driver_->execute(R"JS(
        const dialog = document.querySelector('[role="dialog"]');
        const fill = (label, value) => {
          const input = dialog.querySelector(`input[aria-label="${label}"]`);
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
          input.dispatchEvent(new Event("input", { bubbles: true }));
        };
        fill("Nombre", "Mudo");
        fill("Host", "127.0.0.1");
        fill("Puerto", String(arguments[0]));
        return true;)JS",
                     Json::array({server.port()}));
    press_in_page("Guardar y conectar", "[role=\"dialog\"]");
    wait_for(
        "[...document.querySelectorAll('[data-testid=\"toast-message\"]')]"
        ".some((t) => t.textContent === 'Conexión \"Mudo\" guardada')");
    // The client library gives up on the silent server; the dialog closes and
    // an error toast tells why the new connection is not open.
    Json failure = wait_for(
        "!document.querySelector('[role=\"dialog\"]') && "
        "[...document.querySelectorAll('[data-toast-type=\"error\"] "
        "[data-testid=\"toast-message\"]')]"
        ".map((t) => t.textContent).find((t) => t.length > 0)");
    ASSERT_TRUE(failure.is_string()) << failure.dump();
    Json row = driver_->execute(
        "const row = [...document.querySelectorAll('[data-testid=\"connection-row\"]')]"
        ".find((r) => r.textContent.includes('Mudo'));"
        "return row ? row.querySelector('[data-testid=\"connection-status\"]').getAttribute("
        "'data-connected') : null;");
    EXPECT_EQ(row, "false");
}

}  // namespace
