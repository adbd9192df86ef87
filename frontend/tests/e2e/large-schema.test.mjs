import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { StandIn, connectionView, eventually, useBrowser } from "./harness.mjs";

const app = useBrowser();

const TABLES = Array.from({ length: 25000 }, (_, i) => `t${String(i).padStart(5, "0")}`);
const row = (page) => page.locator('[data-connection-id="c-big"] [data-testid="connection-row"]');
const treeRows = (page) => page.locator('[role="tree"] [data-row-key]');
const drawnTables = (page) =>
  page.locator('[data-connection-id="c-big"] [data-table]').evaluateAll((rows) => rows.map((r) => r.getAttribute("data-table")));
const focusedTable = (page) => page.evaluate(() => document.activeElement?.getAttribute("data-table") ?? null);
const scrollBox = (page) => page.locator('[role="tree"]').locator("..");

function bigStandIn(extra = {}) {
  return new StandIn({
    connections: [connectionView({ id: "c-big", name: "Grande", database: "big", is_connected: true })],
    handlers: {
      list_tables: ({ database }) => (database === "big" ? TABLES : ["solo"]),
      get_database_overview: ({ database }) => ({
        database,
        charset: "utf8mb4",
        collation: "utf8mb4_general_ci",
        sizeBytes: 0,
        dataBytes: 0,
        indexBytes: 0,
        tableCount: 0,
        totalRowsApprox: 0,
        tables: [],
      }),
      ...extra,
    },
  });
}

describe("a database of many tables in the sidebar", () => {
  test("25 000 tables: the page holds only the rows in view; scrolling, Tab and the filter reach the others", async () => {
    const { page, context, errors } = await app.open(bigStandIn());
    try {
      await row(page).click();
      await page.locator('[data-table="t00000"]').waitFor();
      const first = await drawnTables(page);
      assert.equal(first[0], "t00000");
      assert.ok(first.length < 120, `rows in view plus the overscan only (drew ${first.length})`);
      // The list is as tall as all its rows.
      const height = await scrollBox(page).evaluate((el) => el.scrollHeight);
      assert.ok(height >= 25000 * 24, `scrolled height ${height}`);

      // A scroll to the middle draws the rows there, and only those.
      await scrollBox(page).evaluate((el) => (el.scrollTop = 12000 * 24));
      await page.locator('[data-table="t11990"]').waitFor();
      const middle = await drawnTables(page);
      assert.ok(middle.length < 120 && !middle.includes("t00000"), `middle rows ${middle[0]}…${middle.at(-1)}`);
      // Each row sits where its place in the whole list puts it: below its
      // database's row, 24 px apart.
      const [groupTop, rowTop] = await page.evaluate(() => [
        document.querySelector('ul[data-connection="c-big"]').offsetTop,
        document.querySelector('[data-table="t12005"]').offsetTop,
      ]);
      assert.equal(rowTop - groupTop, (1 + 12005) * 24);

      // Tab goes row after row past the drawn ones; the focused row stays
      // drawn when the list is scrolled away from it.
      await scrollBox(page).evaluate((el) => (el.scrollTop = 0));
      await page.locator('[data-table="t00000"]').focus();
      for (let i = 0; i < 150; i++) await page.keyboard.press("Tab");
      assert.equal(await focusedTable(page), "t00150");
      for (let i = 0; i < 3; i++) await page.keyboard.press("Shift+Tab");
      assert.equal(await focusedTable(page), "t00147");
      await scrollBox(page).evaluate((el) => (el.scrollTop = 20000 * 24));
      await page.locator('[data-table="t20000"]').waitFor();
      assert.equal(await focusedTable(page), "t00147");
      assert.ok((await drawnTables(page)).includes("t00147"));
      // Shift+Tab from the first table reaches the database, then the connection.
      await page.locator('[data-table="t20000"]').focus();
      await scrollBox(page).evaluate((el) => (el.scrollTop = 0));
      await page.locator('[data-table="t00000"]').focus();
      await page.keyboard.press("Shift+Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-database")), "big");
      await page.keyboard.press("Shift+Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "connection-row");

      // Roles kept: a tree of items, the open ones saying so.
      assert.equal(await page.locator('[data-connection-id="c-big"]').getAttribute("role"), "treeitem");
      assert.equal(await page.locator('[data-connection-id="c-big"]').getAttribute("aria-expanded"), "true");
      assert.equal(await page.locator('[data-database="big"]').locator("..").getAttribute("aria-expanded"), "true");

      // The filter shows the matches only, found anywhere in the list.
      const filter = page.getByPlaceholder("Filtrar conexiones, bases o tablas…");
      await filter.fill("t2499");
      await eventually(async () => (await drawnTables(page)).join() === "t24990,t24991,t24992,t24993,t24994,t24995,t24996,t24997,t24998,t24999", "matches");
      await filter.fill("");
      await page.locator('[data-table="t00000"]').waitFor();
      assert.ok((await treeRows(page).count()) < 130);

      // A far table's menu works as on any other row.
      await scrollBox(page).evaluate((el) => (el.scrollTop = 24000 * 24));
      await page.locator('[data-table="t24010"]').click({ button: "right" });
      await page.getByRole("menuitem", { name: "Copiar nombre", exact: true }).waitFor();
      await page.keyboard.press("Escape");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe("the diagram of the database the screen names", () => {
  test("switching database while the new one loads: the old cards leave, PNG and JPG wait, then the new diagram", async () => {
    let releaseOther;
    const column = (name, key = "") => ({ name, type: "int(11)", nullable: false, key, default_val: null, extra: "", comment: "", charset: null, collation: null });
    const standIn = new StandIn({
      connections: [connectionView({ id: "c-my", name: "Ventas", is_connected: true })],
      handlers: {
        list_databases: () => ["sakila", "otra"],
        list_tables: async ({ database }) => {
          if (database === "otra") {
            await new Promise((r) => (releaseOther = r));
            return ["solo_otra"];
          }
          return ["actor", "film"];
        },
        list_columns: () => [column("id", "PRI")],
        list_foreign_keys: () => [],
        get_database_overview: ({ database }) => ({
          database,
          charset: "utf8mb4",
          collation: "utf8mb4_general_ci",
          sizeBytes: 0,
          dataBytes: 0,
          indexBytes: 0,
          tableCount: 0,
          totalRowsApprox: 0,
          tables: [],
        }),
        "plugin:dialog|save": () => "/tmp/otra",
        write_binary_file: () => null,
      },
    });
    const { page, context, errors } = await app.open(standIn);
    try {
      await page.locator('[data-connection-id="c-my"] [data-testid="connection-row"]').click();
      const info = async (db) => {
        await page.locator(`[data-connection-id="c-my"] [data-database="${db}"]`).click({ button: "right" });
        await page.getByRole("menuitem", { name: "Información de la base", exact: true }).click();
      };
      await info("sakila");
      const screen = page.locator('[data-screen="DatabaseOverviewScreen"]');
      await screen.getByRole("button", { name: "Diagrama", exact: true }).click();
      await eventually(async () => (await page.getByTestId("diagram-counts").innerText().catch(() => "")) === "2 tablas · 0 relaciones", "sakila drawn");
      await page.locator('[data-diagram-table="actor"]').waitFor();

      await info("otra");
      await eventually(async () => (await screen.locator("h1").innerText()) === "otra", "the screen names otra");
      await eventually(() => releaseOther, "otra's tables asked");
      // The list of otra is still on its way: nothing of sakila stays.
      await screen.getByText("Generando diagrama…").waitFor();
      assert.equal(await page.locator("[data-diagram-table]").count(), 0);
      assert.equal(await page.getByTestId("diagram-counts").count(), 0);
      assert.equal(await screen.getByRole("button", { name: "PNG" }).isDisabled(), true);
      assert.equal(await screen.getByRole("button", { name: "JPG" }).isDisabled(), true);

      releaseOther();
      await page.locator('[data-diagram-table="solo_otra"]').waitFor();
      assert.equal(await page.getByTestId("diagram-counts").innerText(), "1 tablas · 0 relaciones");
      assert.equal(await page.locator('[data-diagram-table="actor"]').count(), 0);
      await screen.getByRole("button", { name: "PNG" }).click();
      await page.getByTestId("toast-message").filter({ hasText: "Diagrama guardado (PNG)" }).waitFor({ timeout: 20000 });
      assert.equal(standIn.callsOf("plugin:dialog|save").at(-1).defaultPath, "otra-diagrama.png");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe("a table of hundreds of columns in the grid", () => {
  const COLS = 400;
  const ROWS = 2000;
  const names = Array.from({ length: COLS }, (_, i) => (i === 0 ? "id" : `c${String(i).padStart(3, "0")}`));
  const columns = names.map((name, i) => ({
    name,
    type: i === 0 ? "int(11)" : "varchar(20)",
    nullable: i !== 0,
    key: i === 0 ? "PRI" : "",
    default_val: null,
    extra: "",
    comment: "",
    charset: null,
    collation: null,
  }));
  const rows = Array.from({ length: ROWS }, (_, r) => names.map((_, i) => (i === 0 ? String(r + 1) : `v${String(r).padStart(4, "0")}_${i}`)));
  const page = (cols, rs) => ({ columns: cols, rows: rs, rows_affected: 0, execution_ms: 1, is_select: true });

  function wideStandIn(statements) {
    return new StandIn({
      connections: [connectionView({ id: "c1", name: "Tienda", db_type: "mysql", database: "shop", is_connected: true })],
      handlers: {
        list_tables: () => ["ancha"],
        list_columns: () => columns,
        list_foreign_keys: () => [],
        get_table_stats: () => ({
          name: "ancha",
          database: "shop",
          engine: "InnoDB",
          rows: ROWS,
          dataBytes: 16384,
          indexBytes: 0,
          totalBytes: 16384,
          collation: "utf8mb4_general_ci",
          comment: "",
          autoIncrement: null,
          createTime: null,
          updateTime: null,
        }),
        get_database_overview: () => ({
          database: "shop",
          charset: "utf8mb4",
          collation: "utf8mb4_general_ci",
          sizeBytes: 0,
          dataBytes: 0,
          indexBytes: 0,
          tableCount: 0,
          totalRowsApprox: 0,
          tables: [],
        }),
        execute_query: ({ sql }) => {
          if (/^SELECT \* FROM `ancha`/.test(sql)) return page(names, rows);
          if (/^SELECT COUNT\(\*\) FROM/.test(sql)) return page(["COUNT(*)"], [[String(ROWS)]]);
          const stored = /^SELECT (.+) FROM `ancha` WHERE `id` = '?(\d+)'? LIMIT 1$/.exec(sql);
          if (stored) {
            const asked = [...stored[1].matchAll(/`(\w+)`/g)].map((m) => m[1]);
            const row = rows[Number(stored[2]) - 1];
            return page(asked, row ? [asked.map((n) => row[names.indexOf(n)])] : []);
          }
          if (/^SELECT/.test(sql)) return page([], []);
          statements.push(sql);
          return { columns: [], rows: [], rows_affected: 1, execution_ms: 1, is_select: false };
        },
      },
    });
  }

  test("400 columns: only the columns in view are drawn; scrolling, copy, sort and an edit reach any of them", async () => {
    const statements = [];
    const { page: p, context, errors } = await app.open(wideStandIn(statements));
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    try {
      await p.locator('[data-connection-id="c1"] [data-testid="connection-row"]').click();
      await p.locator('[data-connection-id="c1"] [data-table="ancha"]').click();
      const grid = p.locator('[data-screen="TableView"] [role="grid"]');
      const cell = (r, c) => grid.locator(`[role="gridcell"][data-row="${r}"][data-col="${c}"]`);
      await cell(0, 1).waitFor();
      const drawnColumns = () =>
        grid.locator('[data-testid="grid-body"] [role="gridcell"]').evaluateAll((els) => [...new Set(els.map((e) => Number(e.dataset.col)))].sort((a, b) => a - b));
      const headers = () => grid.locator('[role="columnheader"][aria-colindex]').evaluateAll((els) => els.map((e) => e.getAttribute("title")));
      const width = await grid.evaluate((el) => el.clientWidth);
      // In view, and at most an overscan of 3 and a step of 4 more on each side.
      const inView = Math.ceil(width / 150) + 1;
      let cols = await drawnColumns();
      assert.equal(cols[0], 0);
      assert.ok(cols.length <= inView + 14, `columns drawn: ${cols.length} for ${inView} in view`);
      assert.deepEqual((await headers()).slice(0, 2), ["id", "c001"]);
      // The scroll box is as wide as every column.
      assert.equal(await grid.evaluate((el) => el.scrollWidth), 44 + COLS * 150);

      // Far right: the columns there, at their places, the row numbers still at the left edge.
      await grid.evaluate((el) => (el.scrollLeft = 300 * 150));
      await cell(0, 300).filter({ hasText: "v0000_300" }).waitFor();
      cols = await drawnColumns();
      assert.ok(!cols.includes(0) && cols.includes(300) && cols.length <= inView + 14, `columns drawn: ${cols.join(",")}`);
      assert.equal(await cell(0, 300).evaluate((el) => el.offsetLeft), 300 * 150);
      assert.ok((await headers()).includes("c300") && !(await headers()).includes("id"));
      const [gridLeft, numberLeft] = await p.evaluate(() => [
        document.querySelector('[data-screen="TableView"] [role="grid"]').getBoundingClientRect().left,
        document.querySelector('[data-testid="grid-body"] [aria-hidden="true"] [data-row="0"]').getBoundingClientRect().left,
      ]);
      assert.ok(Math.abs(numberLeft - gridLeft) < 2, `row numbers at ${numberLeft - gridLeft} from the left edge`);

      // Copy of a far cell; sort by a far column.
      await cell(2, 300).click();
      await p.keyboard.press("Control+c");
      await eventually(async () => (await p.evaluate(() => navigator.clipboard.readText())) === "v0002_300", "the far cell copied");
      const header = p.getByRole("columnheader", { name: "c300", exact: true });
      await header.click();
      await header.click();
      await cell(0, 300).filter({ hasText: "v1999_300" }).waitFor();

      // An edit of a far cell: its editor stays while the grid scrolls away and back.
      await cell(0, 301).dblclick();
      const editor = p.getByLabel("Editar c301");
      await editor.waitFor();
      await grid.evaluate((el) => (el.scrollLeft = 0));
      await cell(0, 1).waitFor();
      assert.equal(await editor.count(), 1);
      assert.ok(await editor.evaluate((el) => el === document.activeElement), "the editor keeps the focus");
      await grid.evaluate((el) => (el.scrollLeft = 300 * 150));
      await editor.fill("nuevo");
      await editor.press("Enter");
      await eventually(() => statements.some((s) => s.startsWith("UPDATE")), "the update sent");
      const update = statements.find((s) => s.startsWith("UPDATE"));
      assert.match(update, /`c301` = 'nuevo'/);
      assert.match(update, /`id` = '?2000'?/);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe("the overview of a database of thousands of tables", () => {
  test("5 000 tables: a screenful drawn; scrolling, a sort by rows and the filter reach all of them", async () => {
    const tables = Array.from({ length: 5000 }, (_, i) => ({
      name: `tabla_${String(i).padStart(4, "0")}`,
      engine: "InnoDB",
      rows: (i * 7919) % 5000,
      dataBytes: 16384,
      indexBytes: 0,
      totalBytes: 16384,
      collation: "utf8mb4_general_ci",
      comment: "",
    }));
    const standIn = new StandIn({
      connections: [connectionView({ id: "c-big", name: "Grande", database: "big", is_connected: true })],
      handlers: {
        list_tables: () => tables.map((t) => t.name),
        get_database_overview: () => ({
          database: "big",
          charset: "utf8mb4",
          collation: "utf8mb4_general_ci",
          sizeBytes: 5000 * 16384,
          dataBytes: 5000 * 16384,
          indexBytes: 0,
          tableCount: 5000,
          totalRowsApprox: tables.reduce((n, t) => n + t.rows, 0),
          tables,
        }),
      },
    });
    const { page, context, errors } = await app.open(standIn);
    try {
      await row(page).click();
      const screen = page.locator('[data-screen="DatabaseOverviewScreen"]');
      const shown = () => screen.locator("[data-overview-table]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-overview-table")));
      await screen.locator('[data-overview-table="tabla_0000"]').waitFor();
      assert.ok((await shown()).length < 100, `rows drawn: ${(await shown()).length}`);
      assert.match(await page.getByTestId("overview-footer").innerText(), /Σ 5000 tablas/);

      // The last table at the bottom of the whole list.
      const box = screen.locator('[data-overview-table]').first().locator("xpath=ancestor::div[contains(@class,'overflow-auto')][1]");
      await box.evaluate((el) => (el.scrollTop = el.scrollHeight));
      await screen.locator('[data-overview-table="tabla_4999"]').waitFor();
      const names = await shown();
      assert.ok(names.length < 100 && !names.includes("tabla_0000"), `rows drawn at the end: ${names.length}`);
      const [rowBottom, footTop] = await page.evaluate(() => [
        document.querySelector('[data-overview-table="tabla_4999"]').getBoundingClientRect().bottom,
        document.querySelector('[data-testid="overview-footer"]').getBoundingClientRect().top,
      ]);
      assert.ok(Math.abs(footTop - rowBottom) < 2, `the last row ends at the footer (${rowBottom} / ${footTop})`);

      // Sorted by rows (most first on the first click): the largest at the top of the list.
      await box.evaluate((el) => (el.scrollTop = 0));
      await screen.getByRole("columnheader", { name: "Filas" }).click();
      const most = [...tables].sort((a, b) => b.rows - a.rows)[0].name;
      await eventually(async () => (await shown())[0] === most, `${most} first`);
      await screen.getByPlaceholder("Filtrar tablas…").fill("tabla_499");
      await eventually(async () => (await shown()).length === 10, "ten matches");
      assert.match(await page.getByTestId("overview-footer").innerText(), /Σ 10 tablas/);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
