// The table screen in Debian's Chromium at 1440×900, with a bridge inside the
// page shaped like the shell's: a table of ROWS × 8 opened from the
// connection tree with the page size set to ROWS, measured in the page's own
// clock.
//   - paint: from the last of the page's answers (rows, columns, count)
//     reaching the page to the second animation frame after its rows are in
//     the document;
//   - a scripted scroll at 3000 px/s: frames per second and the longest frame.
// Usage: node bench/table.mjs ROWS SCROLL_SECONDS. Prints the figures beside
// their goals; exits 1 when a goal is missed and BENCH_ENFORCE is set.
import { launchBrowser, startStaticServer } from "../frontend/tests/e2e/harness.mjs";
import { runPageBench } from "./lib/chromium.mjs";

const rows = Number(process.argv[2] ?? 50000);
const scrollSeconds = Number(process.argv[3] ?? 5);
const COLUMNS = 8;

function installBridge({ rows, columns }, bench) {
  const names = bench.columnNames(columns);
  const page = JSON.stringify({ columns: names, rows: bench.sampleRows(rows, columns), rows_affected: 0, execution_ms: 1, is_select: true });
  const count = JSON.stringify({ columns: ["COUNT(*)"], rows: [[String(rows)]], rows_affected: 0, execution_ms: 1, is_select: true });
  const columnList = JSON.stringify(
    names.map((name, c) => ({
      name,
      type: c === 0 ? "int(11)" : c % 3 === 0 ? "decimal(10,2)" : "varchar(60)",
      nullable: c !== 0,
      key: c === 0 ? "PRI" : "",
      default_val: null,
      extra: c === 0 ? "auto_increment" : "",
      comment: "",
      charset: null,
      collation: null,
    })),
  );
  const stats = JSON.stringify({
    name: "big", database: "shop", engine: "InnoDB", rows, dataBytes: rows * 100, indexBytes: rows * 10,
    totalBytes: rows * 110, collation: "", comment: "", autoIncrement: null,
  });
  const answers = {
    list_connections: () => JSON.stringify([bench.connection("shop")]),
    list_databases: () => '["shop"]',
    list_tables: () => '["big"]',
    list_columns: () => columnList,
    list_foreign_keys: () => "[]",
    get_table_stats: () => stats,
    get_startup_sql_file: () => "null",
    connect_db: () => "null",
    "plugin:window|is_maximized": () => "false",
    execute_query: (args) => (args.sql.startsWith("SELECT COUNT(*)") ? count : page),
  };
  bench.installBridge(answers, ["execute_query", "list_columns"]);
}

await runPageBench({ launchBrowser, startStaticServer }, installBridge, { rows, columns: COLUMNS }, async (page, url) => {
  // The page size is the row limit setting: one page holds the whole table.
  await page.addInitScript((limit) => {
    localStorage.setItem("tessarond_settings", JSON.stringify({ defaultRowLimit: limit, warnAboveRows: limit + 1 }));
  }, rows);
  await page.goto(url);
  await page.locator("aside[aria-label='Conexiones']").waitFor();
  await page.locator('[data-connection-id="b"] [data-testid="connection-row"]').click();
  const entry = page.locator('[data-connection-id="b"] [data-table="big"]');
  await entry.waitFor();

  const painted = page.evaluate(() =>
    window.__tessarondBench.paintedAfterAnswer(() =>
      document.querySelector('[data-screen="TableView"] [data-testid="grid-body"] [role="gridcell"]'),
    ),
  );
  await entry.click();
  const paintMs = await painted;

  const scroll = await page.evaluate((seconds) => {
    const grid = document.querySelector('[data-screen="TableView"] [role="grid"]');
    return window.__tessarondBench.frames(seconds, (elapsed) => {
      grid.scrollTop = elapsed * 3000;
    });
  }, scrollSeconds);

  return {
    title: `table screen, a page of ${rows.toLocaleString("en")} rows × ${COLUMNS} columns, Chromium 1440×900`,
    width: 50,
    lines: [
      ["page painted after its answers (ms)", paintMs, (v) => v !== null && v <= 300, "≤ 300"],
      ["scroll at 3000 px/s (frames per second)", scroll.fps, (v) => v >= 55, "≥ 55"],
      ["scroll: longest frame (ms)", scroll.longest, (v) => v <= 50, "≤ 50"],
    ],
  };
});
