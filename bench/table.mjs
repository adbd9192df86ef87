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

const rows = Number(process.argv[2] ?? 50000);
const scrollSeconds = Number(process.argv[3] ?? 5);
const COLUMNS = 8;

function installBridge({ rows, columns }) {
  const WORDS = ["alfa", "bravo", "charlie", "delta", "eco", "foxtrot", "golf", "hotel", "india", "julieta"];
  const names = Array.from({ length: columns }, (_, c) => (c === 0 ? "id" : `columna_${c}`));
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
  const page = JSON.stringify({ columns: names, rows: data, rows_affected: 0, execution_ms: 1, is_select: true });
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
  const connection = {
    id: "b", name: "bench", host: "127.0.0.1", port: 3306, user: "root", database: "shop", db_type: "mysql",
    mysql_client_lib: "libmariadb", pg_ssl_mode: "prefer", color: "blue", favorite: false, created_at: "0", is_connected: true,
  };
  const stats = JSON.stringify({
    name: "big", database: "shop", engine: "InnoDB", rows, dataBytes: rows * 100, indexBytes: rows * 10,
    totalBytes: rows * 110, collation: "", comment: "", autoIncrement: null,
  });
  const answers = {
    list_connections: () => JSON.stringify([connection]),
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
  let answeredAt = null;
  const bridge = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          const answer = answers[cmd];
          if (!answer) return reject(`Command ${cmd} not found`);
          const value = JSON.parse(answer(args ?? {}));
          if (cmd === "execute_query" || cmd === "list_columns") answeredAt = performance.now();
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
  // The page size is the row limit setting: one page holds the whole table.
  await page.addInitScript((limit) => {
    localStorage.setItem("tessarond_settings", JSON.stringify({ defaultRowLimit: limit, warnAboveRows: limit + 1 }));
  }, rows);
  await page.goto(server.url);
  await page.locator("aside[aria-label='Conexiones']").waitFor();
  await page.locator('[data-connection-id="b"] [data-testid="connection-row"]').click();
  const entry = page.locator('[data-connection-id="b"] [data-table="big"]');
  await entry.waitFor();

  const painted = page.evaluate(
    () =>
      new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (!document.querySelector('[data-screen="TableView"] [data-testid="grid-body"] [role="gridcell"]')) return;
          observer.disconnect();
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              const answered = window.__TESSAROND_BRIDGE__._answeredAt();
              resolve(answered === null ? null : performance.now() - answered);
            }),
          );
        });
        observer.observe(document.body, { childList: true, subtree: true });
      }),
  );
  await entry.click();
  const paintMs = await painted;

  const scroll = await page.evaluate(
    (seconds) =>
      new Promise((resolve) => {
        const grid = document.querySelector('[data-screen="TableView"] [role="grid"]');
        const frames = [];
        let last = null;
        const start = performance.now();
        function step(now) {
          if (last !== null) frames.push(now - last);
          last = now;
          const elapsed = (now - start) / 1000;
          grid.scrollTop = elapsed * 3000;
          if (elapsed < seconds) requestAnimationFrame(step);
          else resolve({ fps: frames.length / elapsed, longest: Math.max(...frames) });
        }
        requestAnimationFrame(step);
      }),
    scrollSeconds,
  );
  await context.close();

  const lines = [
    ["page painted after its answers (ms)", paintMs, (v) => v !== null && v <= 300, "≤ 300"],
    ["scroll at 3000 px/s (frames per second)", scroll.fps, (v) => v >= 55, "≥ 55"],
    ["scroll: longest frame (ms)", scroll.longest, (v) => v <= 50, "≤ 50"],
  ];
  console.log(`table screen, a page of ${rows.toLocaleString("en")} rows × ${COLUMNS} columns, Chromium 1440×900`);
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
