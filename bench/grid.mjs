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

const rows = Number(process.argv[2] ?? 100000);
const scrollSeconds = Number(process.argv[3] ?? 5);
const COLUMNS = 10;

// A bridge inside the page, shaped like the shell's: the result is kept as
// JSON text and handed over the way the shell does it, parsed in a task of
// its own. (The browser tests' stand-in answers through the browser's
// debugging protocol, whose handling of a result this large would be timed
// with the page.)
function installBridge({ rows, columns }) {
  const WORDS = ["alfa", "bravo", "charlie", "delta", "eco", "foxtrot", "golf", "hotel", "india", "julieta"];
  const data = [];
  for (let i = 0; i < rows; i++) {
    const row = [String(i + 1)];
    for (let c = 1; c < columns; c++) {
      if (c % 3 === 0) row.push((((i * 7919 + c * 104729) % 100000) / 100).toFixed(2));
      else if (c % 3 === 1) row.push(`${WORDS[(i * 31 + c) % WORDS.length]} ${(i * 13) % 997}`);
      else row.push(i % 17 === 0 ? null : `texto ${(i * 7) % 5003} de la fila`);
    }
    data.push(row);
  }
  const result = JSON.stringify({
    columns: Array.from({ length: columns }, (_, c) => (c === 0 ? "id" : `columna_${c}`)),
    rows: data,
    rows_affected: 0,
    execution_ms: 1,
    is_select: true,
  });
  const connection = {
    id: "b", name: "bench", host: "127.0.0.1", port: 3306, user: "root", database: null, db_type: "mysql",
    mysql_client_lib: "libmariadb", pg_ssl_mode: "prefer", color: "blue", favorite: false, created_at: "0", is_connected: true,
  };
  const answers = {
    list_connections: () => JSON.stringify([connection]),
    list_databases: () => "[]",
    get_startup_sql_file: () => "null",
    "plugin:window|is_maximized": () => "false",
    execute_query: () => result,
  };
  let answeredAt = null;
  const bridge = {
    invoke(cmd) {
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          const answer = answers[cmd];
          if (!answer) return reject(`Command ${cmd} not found`);
          const value = JSON.parse(answer());
          answeredAt = performance.now();
          resolve(value);
        }, 0);
      });
    },
    listen: () => () => {},
    _answeredAt: () => answeredAt,
  };
  Object.defineProperty(window, "__TESSAROND_BRIDGE__", { value: Object.freeze(bridge), writable: false });
}

const server = await startStaticServer();
const browser = await launchBrowser();
let status = 0;
try {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: "es-ES" });
  const page = await context.newPage();
  await page.addInitScript(installBridge, { rows, columns: COLUMNS });
  await page.goto(server.url);
  await page.locator("aside[aria-label='Conexiones']").waitFor();

  await page.getByRole("button", { name: "Query", exact: true }).click();
  await page.locator('[data-testid="sql-editor"][data-ready="true"]').waitFor();
  await page.locator('select[aria-label="Conexión"]').selectOption("b");

  // Paint after the rows arrive: the page notes when the grid shows the new
  // rows, then waits two animation frames.
  const paint = async () => {
    const painted = page.evaluate(
      () =>
        new Promise((resolve) => {
          const before = document.querySelector('[data-testid="data-grid"]');
          const observer = new MutationObserver(() => {
            const grid = document.querySelector('[data-testid="data-grid"]');
            if (!grid || grid === before || !grid.querySelector('[data-testid="grid-body"] [role="gridcell"]')) return;
            observer.disconnect();
            requestAnimationFrame(() =>
              requestAnimationFrame(() => {
                // The last answer before the paint is the query's.
                const answered = window.__TESSAROND_BRIDGE__._answeredAt();
                resolve(answered === null ? null : performance.now() - answered);
              }),
            );
          });
          observer.observe(document.body, { childList: true, subtree: true });
        }),
    );
    await page.getByRole("button", { name: /^Ejecutar/ }).click();
    return painted;
  };
  // The first result of a tab also makes room for its pane under the editor;
  // a later one replaces the grid in place.
  const firstPaint = await paint();
  const laterPaint = await paint();

  const scroll = await page.evaluate(
    (seconds) =>
      new Promise((resolve) => {
        const grid = document.querySelector('[role="grid"]');
        const frames = [];
        let last = null;
        const start = performance.now();
        function step(now) {
          if (last !== null) frames.push(now - last);
          last = now;
          const elapsed = (now - start) / 1000;
          grid.scrollTop = elapsed * 3000;
          if (elapsed < seconds) requestAnimationFrame(step);
          else {
            const drawn = document.querySelectorAll('[data-testid="grid-body"] > [role="row"]').length;
            resolve({
              fps: frames.length / elapsed,
              longest: Math.max(...frames),
              drawn,
              visible: Math.ceil(grid.clientHeight / 28),
            });
          }
        }
        requestAnimationFrame(step);
      }),
    scrollSeconds,
  );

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
  await context.close();

  const lines = [
    ["first paint after the answer, a tab's first (ms)", firstPaint, (v) => v !== null && v <= 300, "≤ 300"],
    ["first paint after the answer, a later one (ms)", laterPaint, (v) => v !== null && v <= 300, "≤ 300"],
    ["scroll at 3000 px/s (frames per second)", scroll.fps, (v) => v >= 55, "≥ 55"],
    ["scroll: longest frame (ms)", scroll.longest, (v) => v <= 50, "≤ 50"],
    ["sort of a text column (ms)", sortMs, (v) => v <= 500, "≤ 500"],
    ["filter (ms)", filterMs, (v) => v <= 500, "≤ 500"],
    [`rows in the document (${scroll.visible} in view)`, scroll.drawn, (v) => v <= scroll.visible + 60, `≤ ${scroll.visible + 60}`],
  ];
  console.log(`data grid, ${rows.toLocaleString("en")} rows × ${COLUMNS} columns, Chromium 1440×900`);
  for (const [label, value, ok, goal] of lines) {
    const met = ok(value);
    if (!met) status = 1;
    const shown = value === null ? "n/a" : value.toFixed(1);
    console.log(`  ${label.padEnd(50)} ${shown.padStart(9)}   goal ${goal.padEnd(6)} ${met ? "met" : "MISSED"}`);
  }
} finally {
  await browser.close();
  await server.close();
}
process.exit(process.env.BENCH_ENFORCE && status !== 0 ? 1 : 0);
