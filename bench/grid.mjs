// The data grid in Debian's Chromium at 1440×900, through the SQL editor
// with the browser tests' stand-in bridge: a result of ROWS × 10 arrives and
// is measured in the page's own clock.
//   - first paint: from the answer reaching the page to the second animation
//     frame after its rows are in the document;
//   - a scripted scroll at 3000 px/s: frames per second and the longest frame;
//   - a sort (header click) and a filter (typed text), each until the second
//     animation frame after the rows shown changed;
//   - the rows in the document against the rows in view.
// Usage: node bench/grid.mjs ROWS SCROLL_SECONDS. Prints the figures beside
// their goals; exits 1 when a goal is missed and BENCH_ENFORCE is set.
import { launchBrowser, startStaticServer } from "../frontend/tests/e2e/harness.mjs";
import { runPageBench } from "./lib/chromium.mjs";

const rows = Number(process.argv[2] ?? 100000);
const scrollSeconds = Number(process.argv[3] ?? 5);
const COLUMNS = 10;

// A bridge inside the page, shaped like the shell's: the result is kept as
// JSON text and handed over the way the shell does it, parsed in a task of
// its own. (The browser tests' stand-in answers through the browser's
// debugging protocol, whose handling of a result this large would be timed
// with the page.)
function installBridge({ rows, columns }, bench) {
  const result = JSON.stringify({
    columns: bench.columnNames(columns),
    rows: bench.sampleRows(rows, columns),
    rows_affected: 0,
    execution_ms: 1,
    is_select: true,
  });
  const answers = {
    list_connections: () => JSON.stringify([bench.connection(null)]),
    list_databases: () => "[]",
    get_startup_sql_file: () => "null",
    "plugin:window|is_maximized": () => "false",
    execute_query: () => result,
  };
  bench.installBridge(answers, null);
}

await runPageBench({ launchBrowser, startStaticServer }, installBridge, { rows, columns: COLUMNS }, async (page, url) => {
  await page.goto(url);
  await page.locator("aside[aria-label='Conexiones']").waitFor();

  await page.getByRole("button", { name: "Query", exact: true }).click();
  await page.locator('[data-testid="sql-editor"][data-ready="true"]').waitFor();
  await page.locator('select[aria-label="Conexión"]').selectOption("b");

  // Paint after the rows arrive: the page notes when the grid shows the new
  // rows, then waits two animation frames. The last answer before the paint
  // is the query's.
  const paint = async () => {
    const painted = page.evaluate(() => {
      const before = document.querySelector('[data-testid="data-grid"]');
      return window.__tessarondBench.paintedAfterAnswer(() => {
        const grid = document.querySelector('[data-testid="data-grid"]');
        return grid && grid !== before && grid.querySelector('[data-testid="grid-body"] [role="gridcell"]');
      });
    });
    await page.getByRole("button", { name: /^Ejecutar/ }).click();
    return painted;
  };
  // The first result of a tab also makes room for its pane under the editor;
  // a later one replaces the grid in place.
  const firstPaint = await paint();
  const laterPaint = await paint();

  const scroll = await page.evaluate(async (seconds) => {
    const grid = document.querySelector('[role="grid"]');
    const counted = await window.__tessarondBench.frames(seconds, (elapsed) => {
      grid.scrollTop = elapsed * 3000;
    });
    const drawn = document.querySelectorAll('[data-testid="grid-body"] > [role="row"]').length;
    return { ...counted, drawn, visible: Math.ceil(grid.clientHeight / 28) };
  }, scrollSeconds);

  // A change of the rows shown, timed to the second frame after it.
  const timed = (action) =>
    page.evaluate(
      (what) =>
        new Promise((resolve) => {
          const grid = document.querySelector('[role="grid"]');
          grid.scrollTop = 0;
          const first = () => document.querySelector('[data-testid="grid-body"] [role="gridcell"][data-row="0"][data-col="0"]')?.textContent;
          const before = first();
          const start = performance.now();
          const observer = new MutationObserver(() => {
            if (first() === before) return;
            observer.disconnect();
            requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
          });
          observer.observe(grid, { childList: true, subtree: true, characterData: true });
          if (what === "sort") {
            [...document.querySelectorAll('[role="columnheader"]')].find((h) => h.textContent === "columna_1").click();
          } else {
            const input = document.querySelector('input[placeholder="Filtrar filas…"]');
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "bravo 5");
            input.dispatchEvent(new Event("input", { bubbles: true }));
          }
        }),
      action,
    );
  const sortMs = await timed("sort");
  const filterMs = await timed("filter");

  return {
    title: `data grid, ${rows.toLocaleString("en")} rows × ${COLUMNS} columns, Chromium 1440×900`,
    width: 50,
    lines: [
      ["first paint after the answer, a tab's first (ms)", firstPaint, (v) => v !== null && v <= 300, "≤ 300"],
      ["first paint after the answer, a later one (ms)", laterPaint, (v) => v !== null && v <= 300, "≤ 300"],
      ["scroll at 3000 px/s (frames per second)", scroll.fps, (v) => v >= 55, "≥ 55"],
      ["scroll: longest frame (ms)", scroll.longest, (v) => v <= 50, "≤ 50"],
      ["sort of a text column (ms)", sortMs, (v) => v <= 500, "≤ 500"],
      ["filter (ms)", filterMs, (v) => v <= 500, "≤ 500"],
      [`rows in the document (${scroll.visible} in view)`, scroll.drawn, (v) => v <= scroll.visible + 60, `≤ ${scroll.visible + 60}`],
    ],
  };
});
