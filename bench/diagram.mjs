// The schema diagram in Debian's Chromium at 1440×900, with a bridge inside
// the page shaped like the shell's: TABLES tables of COLUMNS columns each,
// a foreign key from every table to the one before it.
//   - drawing: from the last look-up's answer reaching the page until every
//     card is measured and shown (the 200 ms fit animation is not counted);
//   - a card dragged and the canvas panned, 2 s each: frames per second and
//     the longest frame;
//   - a PNG export: from the button to the file's bytes reaching the bridge.
// Usage: node bench/diagram.mjs TABLES COLUMNS. Prints the figures beside
// their goals; exits 1 when a goal is missed and BENCH_ENFORCE is set.
import { launchBrowser, startStaticServer } from "../frontend/tests/e2e/harness.mjs";
import { runPageBench } from "./lib/chromium.mjs";

const tables = Number(process.argv[2] ?? 60);
const columns = Number(process.argv[3] ?? 20);

function installBridge({ tables, columns }, bench) {
  const names = Array.from({ length: tables }, (_, i) => `tabla_${String(i).padStart(2, "0")}`);
  const cols = Array.from({ length: columns }, (_, c) => ({
    name: c === 0 ? "id" : c === 1 ? "padre_id" : `columna_${c}`,
    type: c % 3 === 0 ? "int(11)" : "varchar(255)",
    nullable: c > 0,
    key: c === 0 ? "PRI" : "",
    default_val: null,
    extra: "",
    comment: "",
    charset: null,
    collation: null,
  }));
  const answers = {
    list_connections: () => [bench.connection("bench")],
    list_tables: () => names,
    get_database_overview: () => ({
      database: "bench", charset: "utf8mb4", collation: "utf8mb4_unicode_ci", sizeBytes: 0, dataBytes: 0,
      indexBytes: 0, tableCount: 0, totalRowsApprox: 0, tables: [],
    }),
    get_startup_sql_file: () => null,
    "plugin:window|is_maximized": () => false,
    list_columns: () => cols,
    list_foreign_keys: ({ table }) => {
      const i = names.indexOf(table);
      return i > 0
        ? [{ name: `fk_${table}`, columns: ["padre_id"], referenced_table: names[i - 1], referenced_columns: ["id"], on_update: "RESTRICT", on_delete: "RESTRICT" }]
        : [];
    },
    "plugin:dialog|save": () => "/tmp/bench-diagram",
    write_binary_file: () => {
      window.__bench_written = performance.now();
      return null;
    },
  };
  // The answers above are values; the bridge hands over their JSON text.
  const texts = Object.fromEntries(Object.entries(answers).map(([cmd, answer]) => [cmd, (args) => JSON.stringify(answer(args))]));
  bench.installBridge(texts, ["list_columns", "list_foreign_keys"]);
}

// Frames while `move` runs: the page counts them in its own clock.
async function frames(page, seconds, move) {
  const counted = page.evaluate((seconds) => window.__tessarondBench.frames(seconds), seconds);
  await move();
  return counted;
}

await runPageBench({ launchBrowser, startStaticServer }, installBridge, { tables, columns }, async (page, url) => {
  await page.goto(url);
  await page.locator('[data-testid="connection-row"]').click();
  await page.locator('[data-screen="DatabaseOverviewScreen"]').waitFor();

  const drawn = page.evaluate(
    (count) =>
      new Promise((resolve) => {
        const check = () => {
          const nodes = [...document.querySelectorAll(".react-flow__node")];
          const shown = nodes.length === count && nodes.every((n) => n.offsetWidth > 0 && getComputedStyle(n).visibility === "visible");
          const answered = window.__TESSAROND_BRIDGE__._answeredAt();
          if (shown && answered !== null) resolve(performance.now() - answered);
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }),
    Math.min(tables, 60),
  );
  await page.getByRole("button", { name: "Diagrama" }).click();
  const drawMs = await drawn;
  await page.waitForTimeout(400);

  const handle = await page.locator(".diagram-table-drag-handle").nth(Math.min(tables, 60) >> 1).boundingBox();
  const drag = await frames(page, 2, async () => {
    await page.mouse.move(handle.x + 20, handle.y + 5);
    await page.mouse.down();
    for (let i = 0; i < 120; i++) await page.mouse.move(handle.x + 20 + i * 2, handle.y + 5 + i);
    await page.mouse.up();
  });
  const pane = await page.locator(".react-flow__pane").boundingBox();
  const pan = await frames(page, 2, async () => {
    await page.mouse.move(pane.x + 10, pane.y + 10);
    await page.mouse.down();
    for (let i = 0; i < 120; i++) await page.mouse.move(pane.x + 10 + i * 3, pane.y + 10 + i);
    await page.mouse.up();
  });

  const clicked = await page.evaluate(() => performance.now());
  await page.getByRole("button", { name: "PNG" }).click();
  await page.waitForFunction(() => window.__bench_written !== undefined, null, { timeout: 60000 });
  const exportMs = (await page.evaluate(() => window.__bench_written)) - clicked;

  return {
    title: `schema diagram, ${Math.min(tables, 60)} tables × ${columns} columns, Chromium 1440×900`,
    width: 40,
    lines: [
      ["cards drawn after the answers (ms)", drawMs, (v) => v <= 500, "≤ 500"],
      ["card drag (frames per second)", drag.fps, (v) => v >= 55, "≥ 55"],
      ["card drag, longest frame (ms)", drag.longest, (v) => v <= 50, "≤ 50"],
      ["canvas pan (frames per second)", pan.fps, (v) => v >= 55, "≥ 55"],
      ["canvas pan, longest frame (ms)", pan.longest, (v) => v <= 50, "≤ 50"],
      ["PNG export (ms)", exportMs, (v) => v <= 3000, "≤ 3000"],
    ],
  };
});
