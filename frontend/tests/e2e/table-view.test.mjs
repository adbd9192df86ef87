import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { NativeError, StandIn, connectionView, eventually, screenshot, useBrowser } from "./harness.mjs";

const app = useBrowser();

const column = (name, type, key = "", extra = "", fields = {}) => ({
  name,
  type,
  nullable: key !== "PRI",
  key,
  default_val: null,
  extra,
  comment: "",
  charset: null,
  collation: null,
  ...fields,
});

/** A promise with its resolve at hand, for answers held back until a test lets them go. */
function gate() {
  let open;
  const promise = new Promise((r) => (open = r));
  return { promise, open };
}

/**
 * A native side with tables in memory. Pages honour LIMIT and OFFSET, counts
 * answer `count` (or the number of rows); other statements are recorded and
 * answer `affected` (a number or a function of the SQL). `hold(sql)` may
 * return a promise that the answer waits for.
 */
function tables(db_type, defs, { affected = 1, hold = () => null, extra = {}, others = [] } = {}) {
  const statements = [];
  const pages = [];
  // Reads of one stored row by its key (for undo and duplicates).
  const reads = [];
  const standIn = new StandIn({
    connections: [connectionView({ id: "c1", name: "Tienda", db_type, database: "shop" }), ...others],
    handlers: {
      list_tables: () => Object.keys(defs),
      list_columns: async ({ table }) => {
        await hold(`columns ${table}`);
        return defs[table].columns;
      },
      list_foreign_keys: () => [],
      get_table_stats: ({ table }) => ({
        name: table,
        database: "shop",
        engine: "InnoDB",
        rows: 0,
        dataBytes: 16384,
        indexBytes: 2048,
        totalBytes: 18432,
        collation: "",
        comment: "",
        autoIncrement: null,
      }),
      execute_query: async ({ sql }) => {
        await hold(sql);
        const read = /^SELECT \* FROM [`"](\w+)[`"](.*?) LIMIT (\d+) OFFSET (\d+)$/.exec(sql);
        if (read) {
          pages.push(sql);
          const def = defs[read[1]];
          const rows = def.rows.slice(Number(read[4]), Number(read[4]) + Number(read[3]));
          const columns = def.resultColumns ?? def.columns.map((c) => c.name);
          return { columns: rows.length || db_type !== "postgresql" ? columns : [], rows, rows_affected: 0, execution_ms: 1, is_select: true };
        }
        if (sql.includes("FROM information_schema.columns")) {
          const table = /table_name = '(\w+)'/.exec(sql)[1];
          return { columns: ["column_name"], rows: defs[table].filled ?? [], rows_affected: 0, execution_ms: 1, is_select: true };
        }
        const stored = /^SELECT (.+) FROM [`"](\w+)[`"] WHERE (.+) LIMIT 1$/.exec(sql);
        if (stored) {
          reads.push(sql);
          const def = defs[stored[2]];
          const names = [...stored[1].matchAll(/[`"](\w+)[`"](?:::text AS [`"]\w+[`"])?/g)].map((m) => m[1]);
          const all = def.storedColumns ?? def.resultColumns ?? def.columns.map((c) => c.name);
          const key = [...stored[3].matchAll(/[`"](\w+)[`"] = (?:'([^']*)'|([^ ]+))/g)].map((m) => [m[1], m[2] ?? m[3]]);
          const row = (def.storedRows ?? def.rows).find((r) => key.every(([k, v]) => r[all.indexOf(k)] === v));
          return { columns: names, rows: row ? [names.map((n) => row[all.indexOf(n)])] : [], rows_affected: 0, execution_ms: 1, is_select: true };
        }
        const count = /^SELECT COUNT\(\*\) FROM [`"](\w+)[`"]$/.exec(sql);
        if (count) {
          const def = defs[count[1]];
          return { columns: ["count"], rows: [[String(def.count ?? def.rows.length)]], rows_affected: 0, execution_ms: 1, is_select: true };
        }
        if (sql === "SELECT VERSION()") {
          return { columns: ["VERSION()"], rows: [["10.11.6-MariaDB"]], rows_affected: 0, execution_ms: 1, is_select: true };
        }
        statements.push(sql);
        const n = await (typeof affected === "function" ? affected(sql) : affected);
        return { columns: [], rows: [], rows_affected: n, execution_ms: 1, is_select: false };
      },
      ...extra,
    },
  });
  return { standIn, statements, pages, reads };
}

async function openTable(page, table, { wait = true } = {}) {
  const entry = page.locator(`[data-connection-id="c1"] [data-table="${table}"]`);
  if ((await entry.count()) === 0) await page.locator('[data-connection-id="c1"] [data-testid="connection-row"]').click();
  await entry.click();
  if (wait) await page.locator('[data-screen="TableView"] [role="gridcell"]').first().waitFor();
}

const cell = (page, display, col) => page.locator(`[role="gridcell"][data-row="${display}"][data-col="${col}"]`);
const toast = (page, text) => page.getByTestId("toast-message").filter({ hasText: text });
const toastType = (page, text) => toast(page, text).first().evaluate((el) => el.closest("[data-toast-type]")?.dataset.toastType);

async function editCell(page, display, col, name, text) {
  await cell(page, display, col).dblclick();
  const input = page.getByLabel(`Editar ${name}`);
  await input.fill(text);
  await input.press("Enter");
}

const clientes = {
  columns: [column("id", "int(11)", "PRI", "auto_increment"), column("nombre", "varchar(40)")],
  rows: [
    ["1", "Ana"],
    ["2", "Bea"],
  ],
};

describe("table view", () => {
  test("a new table's first page waits for its key and is ordered by it; chips and the size tooltip", async () => {
    const { standIn, pages } = tables("mysql", { clientes });
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "clientes");
      assert.deepEqual(pages, ["SELECT * FROM `clientes` ORDER BY `id` LIMIT 1000 OFFSET 0"]);
      await page.locator('[data-chip="Filas"]').filter({ hasText: "2" }).waitFor();
      assert.equal(await page.locator('[data-chip="Columnas"]').textContent(), "Columnas 2");
      const size = page.locator('[data-chip="Tamaño"]');
      assert.equal(await size.textContent(), "Tamaño 18.0 KB");
      assert.equal(await size.getAttribute("title"), "Datos 16.0 KB · Índice 2.0 KB");
      await screenshot(page, "table-view");
      assert.equal(await page.getByRole("tab", { name: /Estructura/ }).textContent(), "Estructura 2");
      // The pager shows only above one page.
      assert.equal(await page.getByTestId("pager").count(), 0);
    } finally {
      await context.close();
    }
  });

  test("overlapping loads: only the newest table's answer is shown", async () => {
    const slow = gate();
    const defs = {
      a: { columns: [column("id", "int", "PRI"), column("va", "text")], rows: [["1", "de A"]] },
      b: { columns: [column("id", "int", "PRI"), column("vb", "text")], rows: [["1", "de B"]] },
    };
    const { standIn, pages } = tables("mysql", defs, { hold: (what) => (what === "columns a" ? slow.promise : null) });
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "b");
      await openTable(page, "a", { wait: false });
      await eventually(() => standIn.callsOf("list_columns").some((c) => c.table === "a"), "a's columns asked");
      await openTable(page, "b");
      await eventually(() => pages.length === 2, "b's page again");
      slow.open();
      // Give the late answer its chance to land: a's opening is over, so its
      // column list starts no page read either.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      assert.equal(pages.length, 2);
      assert.equal(await cell(page, 0, 1).textContent(), "de B");
      assert.equal(await page.getByRole("columnheader", { name: "vb", exact: true }).count(), 1);
      assert.equal(await page.getByTestId("table-name").textContent(), "b");
    } finally {
      await context.close();
    }
  });

  test("12,000 rows warn on page 0 only; the pager moves by the page size", async () => {
    const rows = Array.from({ length: 1000 }, (_, i) => [String(i + 1)]);
    const { standIn, pages } = tables("mysql", { big: { columns: [column("id", "int", "PRI")], rows, count: 12000 } });
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "big");
      const warning = "Esta tabla tiene 12.000 registros. El límite actual es 1000. Aumentar puede causar lag.";
      await toast(page, warning).waitFor();
      assert.equal(await toastType(page, warning), "info");
      assert.equal(await page.getByTestId("pager").textContent(), "1 / 12");
      await page.getByLabel("Página siguiente").click();
      await page.getByTestId("pager").filter({ hasText: "2 / 12" }).waitFor();
      await eventually(() => pages.length === 2, "page 2");
      assert.equal(pages[1], "SELECT * FROM `big` ORDER BY `id` LIMIT 1000 OFFSET 1000");
      assert.equal(await toast(page, warning).count(), 1);
    } finally {
      await context.close();
    }
  });

  test("0 affected rows: no undo entry, and the error; an edit's undo restores the exact old value by the new key", async () => {
    let affected = 0;
    const defs = {
      t: {
        columns: [column("id", "text", "PRI"), column("v", "text")],
        rows: [["k", " spaced "]],
      },
    };
    const { standIn, statements } = tables("postgresql", defs, { affected: () => affected });
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "t");
      await editCell(page, 0, 1, "v", "x");
      await toast(page, "Ninguna fila afectada").waitFor();
      assert.equal(await toastType(page, "Ninguna fila afectada"), "error");
      await page.locator("body").press("Control+z");
      await toast(page, "Nada que deshacer").waitFor();

      affected = 1;
      // A key edit: the inverse finds the row by its new key and writes the old value exactly.
      await editCell(page, 0, 0, "id", "k2");
      await toast(page, "Celda actualizada (Ctrl+Z para deshacer)").waitFor();
      await editCell(page, 0, 1, "v", "y");
      await eventually(() => statements.length === 3, "three updates");
      await page.locator("body").press("Control+Z");
      await toast(page, "Deshecho: Editar celda").waitFor();
      await page.locator("body").press("Meta+z");
      await eventually(() => statements.length === 5, "two undos");
      assert.deepEqual(statements.slice(1), [
        `UPDATE "t" SET "id" = 'k2' WHERE "id" = 'k'`,
        `UPDATE "t" SET "v" = 'y' WHERE "id" = 'k'`,
        `UPDATE "t" SET "v" = ' spaced ' WHERE "id" = 'k'`,
        `UPDATE "t" SET "id" = 'k' WHERE "id" = 'k2'`,
      ]);
    } finally {
      await context.close();
    }
  });

  for (const [what, shown, answer] of [
    ["finds no row", "Ninguna fila afectada", () => 0],
    ["fails", "UNIQUE constraint failed: t.v", () => Promise.reject("UNIQUE constraint failed: t.v")],
  ])
  test(`an undo that ${what} is dropped with its message, so older entries stay reachable`, async () => {
    let lost = false;
    const { standIn, statements } = tables(
      "sqlite",
      { t: { columns: [column("id", "INTEGER", "PRI"), column("v", "TEXT")], rows: [["1", "a"]] } },
      {
        affected: () => {
          if (!lost) return 1;
          lost = false;
          return answer();
        },
      },
    );
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "t");
      await editCell(page, 0, 1, "v", "b");
      await toast(page, "Celda actualizada (Ctrl+Z para deshacer)").waitFor();
      await editCell(page, 0, 1, "v", "c");
      await eventually(() => statements.length === 2, "two updates");
      lost = true;
      // The newest inverse finds nothing or fails: it goes, with the error, and the older one runs next.
      await page.locator("body").press("Control+z");
      await toast(page, shown).waitFor();
      await page.locator("body").press("Control+z");
      await toast(page, "Deshecho: Editar celda").waitFor();
      await page.locator("body").press("Control+z");
      await toast(page, "Nada que deshacer").waitFor();
      assert.deepEqual(statements.slice(2), [`UPDATE "t" SET "v" = 'a' WHERE "id" = 1`, `UPDATE "t" SET "v" = 'a' WHERE "id" = 1`]);
    } finally {
      await context.close();
    }
  });

  test("a null key refuses the delete and sends nothing; SQLite keys are read by name", async () => {
    // SQLite's column list leaves the generated g out; SELECT * gives it.
    const t = {
      columns: [column("a", "INT"), column("id", "INTEGER", "PRI")],
      resultColumns: ["a", "g", "id"],
      rows: [
        ["1", "2", null],
        ["5", "10", "2"],
      ],
    };
    const { standIn, statements } = tables("sqlite", { t });
    const { page, context } = await app.open(standIn, { storage: { "tessarond_settings": JSON.stringify({ confirmDestructive: false }) } });
    try {
      await openTable(page, "t");
      await cell(page, 0, 0).click({ button: "right" });
      await page.getByRole("menuitem", { name: /^Eliminar fila/ }).click();
      await toast(page, "Valor de PK nulo (id)").waitFor();
      assert.deepEqual(statements, []);
      await cell(page, 1, 0).click({ button: "right" });
      await page.getByRole("menuitem", { name: /^Eliminar fila/ }).click();
      await eventually(() => statements.length === 1, "the delete");
      assert.equal(statements[0], `DELETE FROM "t" WHERE "id" = 2`);
      await toast(page, "Fila eliminada (Ctrl+Z para deshacer)").waitFor();
      await page.locator("body").press("Control+z");
      await eventually(() => statements.length === 2, "the undo");
      // The inverse leaves the generated column out.
      assert.equal(statements[1], `INSERT INTO "t" ("a", "id") VALUES (5, 2);`);
    } finally {
      await context.close();
    }
  });

  test("an empty PostgreSQL table shows its headers; a binary key makes a table read-only", async () => {
    const defs = {
      empty: { columns: [column("id", "integer", "PRI"), column("nombre", "text")], rows: [] },
      bin: { columns: [column("id", "binary(16)", "PRI"), column("v", "int")], rows: [["\u0001\u0002", "1"]] },
    };
    const { standIn } = tables("postgresql", defs);
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "empty", { wait: false });
      await page.getByRole("columnheader", { name: "nombre", exact: true }).waitFor();
      assert.equal(await page.getByRole("columnheader", { name: "id", exact: true }).count(), 1);
    } finally {
      await context.close();
    }
    const mysql = tables("mysql", defs);
    const second = await app.open(mysql.standIn);
    try {
      await openTable(second.page, "bin");
      await second.page.getByText("Solo lectura: la clave primaria de esta tabla es binaria o no aparece en las filas leídas; no se pueden editar filas.").waitFor();
      await cell(second.page, 0, 1).click({ button: "right" });
      assert.equal(await second.page.getByRole("menuitem", { name: /^Eliminar fila/ }).isDisabled(), true);
      assert.equal(await second.page.getByRole("menuitem", { name: /^Duplicar fila/ }).isDisabled(), true);
    } finally {
      await second.context.close();
    }
  });

  test("binary cells are never written back: no edit, a delete without undo, no duplicate", async () => {
    const defs = {
      files: { columns: [column("id", "int(11)", "PRI"), column("body", "blob")], rows: [["1", "\u0000\u00ff"], ["2", null]] },
    };
    const { standIn, statements } = tables("mysql", defs);
    const { page, context } = await app.open(standIn, { storage: { tessarond_settings: JSON.stringify({ confirmDestructive: false }) } });
    try {
      await openTable(page, "files");
      await editCell(page, 0, 1, "body", "x");
      await toast(page, "No se puede editar una celda binaria").waitFor();
      assert.deepEqual(statements, []);
      await cell(page, 0, 0).click({ button: "right" });
      assert.equal(await page.getByRole("menuitem", { name: /^Duplicar fila/ }).isDisabled(), true);
      await page.getByRole("menuitem", { name: /^Eliminar fila/ }).click();
      await toast(page, "Fila eliminada").waitFor();
      assert.equal(await toast(page, "Ctrl+Z").count(), 0);
      await page.locator("body").press("Control+z");
      await toast(page, "Nada que deshacer").waitFor();
      assert.deepEqual(statements, ["DELETE FROM `files` WHERE `id` = 1 LIMIT 1"]);
      // A row whose binary cell is null holds no bytes: it may be copied.
      await cell(page, 1, 0).click({ button: "right" });
      assert.equal(await page.getByRole("menuitem", { name: /^Duplicar fila/ }).isDisabled(), false);
    } finally {
      await context.close();
    }
  });

  test("Ctrl+Z while an undo runs is ignored: the inverse runs once", async () => {
    let release = null;
    const { standIn, statements } = tables(
      "sqlite",
      { t: { columns: [column("id", "INTEGER", "PRI"), column("v", "TEXT")], rows: [["1", "a"]] } },
      { hold: (sql) => (sql.includes("'a'") && sql.startsWith("UPDATE") ? new Promise((r) => (release = r)) : null) },
    );
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "t");
      await editCell(page, 0, 1, "v", "b");
      await toast(page, "Celda actualizada (Ctrl+Z para deshacer)").waitFor();
      await page.locator("body").press("Control+z");
      await eventually(() => release !== null, "the undo sent");
      await page.locator("body").press("Control+z");
      await page.locator("body").press("Control+z");
      release();
      await toast(page, "Deshecho: Editar celda").waitFor();
      await page.locator("body").press("Control+z");
      await toast(page, "Nada que deshacer").waitFor();
      assert.deepEqual(statements, [`UPDATE "t" SET "v" = 'b' WHERE "id" = 1`, `UPDATE "t" SET "v" = 'a' WHERE "id" = 1`]);
    } finally {
      await context.close();
    }
  });

  test("structure: PostgreSQL shows only Columnas and CREATE; a refresh on Opciones reloads columns, page and options", async () => {
    const pg = tables("postgresql", { clientes }, { extra: { get_table_ddl: () => 'CREATE TABLE "clientes" (id int)' } });
    const first = await app.open(pg.standIn);
    try {
      await openTable(first.page, "clientes");
      await first.page.getByRole("tab", { name: /Estructura/ }).click();
      const tabs = first.page.getByTestId("structure-tabs").getByRole("tab");
      assert.deepEqual(await tabs.allTextContents(), ["Columnas", "CREATE"]);
      assert.deepEqual(await first.page.getByTestId("readonly-columns").locator("tbody td").allTextContents(), [
        "id 🔑",
        "int(11)",
        "NO",
        "nombre",
        "varchar(40)",
        "YES",
      ]);
      // The key mark is drawn, not left to a glyph the page's fonts lack.
      const keyCell = first.page.getByTestId("readonly-columns").locator("tbody td").first();
      assert.equal(await keyCell.locator("svg[data-key-mark]").count(), 1);
      // Nothing loads until asked.
      assert.equal(pg.standIn.callsOf("list_indexes").length + pg.standIn.callsOf("get_table_ddl").length, 0);
      await tabs.filter({ hasText: "CREATE" }).click();
      await first.page.getByTestId("ddl-text").filter({ hasText: 'CREATE TABLE "clientes"' }).waitFor();
    } finally {
      await first.context.close();
    }

    const options = {
      engine: "InnoDB",
      charset: "utf8mb4",
      collation: "utf8mb4_unicode_ci",
      row_format: "Dynamic",
      auto_increment: 3,
      comment: "",
      create_options: "",
    };
    const my = tables("mysql", { clientes }, { extra: { get_table_options: () => options, list_indexes: () => [] } });
    const { page, context } = await app.open(my.standIn);
    try {
      await openTable(page, "clientes");
      await page.getByRole("tab", { name: /Estructura/ }).click();
      const tabs = page.getByTestId("structure-tabs").getByRole("tab");
      assert.deepEqual(await tabs.allTextContents(), ["Columnas", "Índices", "Claves foráneas", "Opciones", "CREATE"]);
      await tabs.filter({ hasText: "Opciones" }).click();
      await page.getByTestId("table-options").waitFor();
      const before = {
        columns: my.standIn.callsOf("list_columns").length,
        pages: my.pages.length,
        options: my.standIn.callsOf("get_table_options").length,
      };
      await page.getByLabel("Actualizar estructura").click();
      await eventually(() => my.standIn.callsOf("get_table_options").length === before.options + 1, "the options again");
      assert.equal(my.standIn.callsOf("list_columns").length, before.columns + 1);
      assert.equal(my.pages.length, before.pages + 1);
      // Applying a comment sends the comment only.
      await page.getByLabel("Comentario de tabla").fill("it's");
      await page.getByRole("button", { name: "Aplicar opciones" }).click();
      await toast(page, "Opciones de tabla actualizadas").waitFor();
      assert.equal(my.statements.at(-1), "ALTER TABLE `clientes` COMMENT='it\\'s';");
      // Leaving the tab and coming back starts on Columnas.
      await page.getByRole("tab", { name: "Datos" }).click();
      await page.getByRole("tab", { name: /Estructura/ }).click();
      assert.equal(await tabs.filter({ hasText: "Columnas" }).getAttribute("aria-selected"), "true");
    } finally {
      await context.close();
    }
  });

  // The outcome toast is not the screen's: it names the table it was made
  // on, by its database, and by its connection too while another one is
  // open. The edit's inverse goes into no history (a's opening it was made
  // in is gone, and every opening starts with an empty one).
  const copia = connectionView({ id: "c2", name: "Copia", database: "shop", is_connected: true });
  for (const [outcome, settle, told, kind, others] of [
    ["succeeds", (held) => held.answer(), "Celda actualizada en shop.a (ya no se puede deshacer)", "success", []],
    [
      "fails",
      (held) => held.fail("CONSTRAINT `v_check` failed for `shop`.`a`"),
      "shop.a: CONSTRAINT `v_check` failed for `shop`.`a`",
      "error",
      [],
    ],
    [
      "succeeds beside another open connection",
      (held) => held.answer(),
      "Celda actualizada en Tienda: shop.a (ya no se puede deshacer)",
      "success",
      [copia],
    ],
  ])
  test(`an edit on one table that ${outcome} after another opened: its outcome is told, naming its table; nothing else of it reaches the new screen or a history`, async () => {
    let held;
    const update = new Promise((answer, reject) => {
      held = { answer, fail: (text) => reject(new NativeError(text)) };
    });
    const defs = {
      a: { columns: [column("id", "int", "PRI"), column("v", "text")], rows: [["1", "de A"]] },
      b: { columns: [column("id", "int", "PRI"), column("w", "text")], rows: [["1", "de B"]] },
    };
    const { standIn, pages } = tables("mysql", defs, { hold: (sql) => (sql.startsWith("UPDATE `a`") ? update : null), others });
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "a");
      await editCell(page, 0, 1, "v", "nuevo");
      await eventually(() => standIn.callsOf("execute_query").some((c) => c.sql.startsWith("UPDATE `a`")), "a's update sent");
      await openTable(page, "b");
      const seen = pages.length;
      settle(held);
      await toast(page, told).waitFor();
      assert.equal(await toast(page, told).first().textContent(), told);
      assert.equal(await toastType(page, told), kind);
      assert.equal(await cell(page, 0, 1).textContent(), "de B");
      assert.equal(pages.length, seen, "no page of a is read into b's screen");
      // a's inverse is in no history: not b's, nor that of a opened again.
      await page.locator("body").press("Control+z");
      await toast(page, "Nada que deshacer").waitFor();
      await openTable(page, "a");
      const before = await toast(page, "Nada que deshacer").count();
      await page.locator("body").press("Control+z");
      await eventually(async () => (await toast(page, "Nada que deshacer").count()) > before, "a second \"Nada que deshacer\"");
      assert.deepEqual(
        standIn.callsOf("execute_query").filter((c) => c.sql.startsWith("UPDATE")).map((c) => c.sql),
        ["UPDATE `a` SET `v` = 'nuevo' WHERE `id` = 1 LIMIT 1"],
      );
    } finally {
      await context.close();
    }
  });

  test("the foreign-key editor shows the columns of the table chosen last, whatever answers late", async () => {
    const held = gate();
    const defs = {
      pedidos: { columns: [column("id", "int", "PRI"), column("cliente", "int")], rows: [["1", "2"]] },
      clientes: { columns: [column("cid", "int", "PRI"), column("nombre", "text")], rows: [] },
      paises: { columns: [column("pid", "int", "PRI"), column("pais", "text")], rows: [] },
    };
    const { standIn } = tables("mysql", defs, { hold: (what) => (what === "columns clientes" ? held.promise : null) });
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "pedidos");
      await page.getByRole("tab", { name: /Estructura/ }).click();
      await page.getByTestId("structure-tabs").getByRole("tab", { name: "Claves foráneas" }).click();
      await page.getByRole("button", { name: "Añadir FK" }).click();
      const dialog = page.getByRole("dialog");
      const referenced = dialog.getByLabel("Tabla referenciada");
      await referenced.locator("option", { hasText: "paises" }).waitFor({ state: "attached" });
      await referenced.selectOption("clientes");
      await eventually(() => standIn.callsOf("list_columns").some((c) => c.table === "clientes"), "clientes' columns asked");
      await referenced.selectOption("paises");
      await dialog.getByRole("button", { name: "pais", exact: true }).waitFor();
      held.open();
      await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      assert.equal(await dialog.getByRole("button", { name: "nombre", exact: true }).count(), 0);
      assert.equal(await dialog.getByRole("button", { name: "pid", exact: true }).count(), 1);
    } finally {
      await context.close();
    }
  });

  test("a delete's inverse is the whole stored row, read by its key; a duplicate copies it from there too", async () => {
    // h is invisible: the page's SELECT * does not show it.
    const t = {
      columns: [column("h", "int", "", "INVISIBLE"), column("id", "int", "PRI"), column("v", "text")],
      resultColumns: ["id", "v"],
      rows: [["1", "x"]],
      storedColumns: ["h", "id", "v"],
      storedRows: [["7", "1", "x"]],
    };
    const { standIn, statements, reads } = tables("mysql", { t });
    const { page, context } = await app.open(standIn, { storage: { tessarond_settings: JSON.stringify({ confirmDestructive: false }) } });
    try {
      await openTable(page, "t");
      await cell(page, 0, 0).click({ button: "right" });
      await page.getByRole("menuitem", { name: /^Duplicar fila/ }).hover();
      await page.getByRole("menuitem", { name: "Con PK (copia exacta)" }).click();
      await toast(page, "Consulta ejecutada (Ctrl+Z para deshacer)").waitFor();
      await cell(page, 0, 0).click({ button: "right" });
      await page.getByRole("menuitem", { name: /^Eliminar fila/ }).click();
      await toast(page, "Fila eliminada (Ctrl+Z para deshacer)").waitFor();
      await page.locator("body").press("Control+z");
      await toast(page, "Deshecho: Eliminar fila").waitFor();
      assert.deepEqual(reads, ["SELECT `h`, `id`, `v` FROM `t` WHERE `id` = 1 LIMIT 1", "SELECT `h`, `id`, `v` FROM `t` WHERE `id` = 1 LIMIT 1"]);
      assert.deepEqual(statements, [
        "INSERT INTO `t` (`h`, `id`, `v`) VALUES (7, 1, 'x');",
        "DELETE FROM `t` WHERE `id` = 1 LIMIT 1",
        "INSERT INTO `t` (`h`, `id`, `v`) VALUES (7, 1, 'x');",
      ]);
    } finally {
      await context.close();
    }
  });

  test("each table opened starts at its first row and column; a reload keeps the place", async () => {
    // Two tables wider and longer than the grid.
    const wide = (prefix) => ({
      columns: [column("id", "int(11)", "PRI"), ...Array.from({ length: 14 }, (_, i) => column(`${prefix}${i}`, "varchar(20)"))],
      rows: Array.from({ length: 400 }, (_, r) => [String(r + 1), ...Array.from({ length: 14 }, (_, i) => `${prefix}${r}.${i}`)]),
    });
    const { standIn } = tables("mysql", { ancha: wide("a"), larga: wide("b") });
    const { page, context } = await app.open(standIn);
    try {
      const grid = page.locator('[data-screen="TableView"] [role="grid"]');
      const offsets = () => grid.evaluate((el) => [el.scrollTop, el.scrollLeft]);
      const scrollToEnd = () =>
        grid.evaluate((el) => {
          el.scrollTop = el.scrollHeight;
          el.scrollLeft = el.scrollWidth;
        });

      await openTable(page, "ancha");
      await scrollToEnd();
      // Scrolled to the right, the grid draws the last columns, not the first.
      await cell(page, 399, 14).waitFor();
      const [top, left] = await offsets();
      assert.ok(top > 5000 && left > 500, `scrolled to the end (${top}, ${left})`);

      await page.locator('[data-screen="TableView"]').getByRole("button", { name: "Actualizar" }).click();
      await eventually(async () => standIn.callsOf("execute_query").length >= 4, "the page read again");
      await cell(page, 399, 14).waitFor();
      assert.deepEqual(await offsets(), [top, left], "a reload of the same table keeps its place");

      await openTable(page, "larga", { wait: false });
      await cell(page, 0, 1).filter({ hasText: "b0.0" }).waitFor();
      assert.deepEqual(await offsets(), [0, 0], "the next table starts at its top left");
      assert.ok(await cell(page, 0, 0).isVisible(), "row 1 is drawn");
    } finally {
      await context.close();
    }
  });

  test("designer: themed check boxes, the collation hint follows the type, cut texts can be read", async () => {
    const long = "fecha_de_alta_del_cliente_en_el_sistema";
    const ventas = {
      columns: [
        column("id", "int(11)", "PRI", "auto_increment"),
        column(long, "varchar(60)", "", "", { default_val: "'pendiente de revisión por el equipo'" }),
        column("codigo", "char(4)", "", "", { collation: "latin1_bin" }),
        column("importe", "decimal(10,2)"),
      ],
      rows: [["1", "x", "A001", "1.00"]],
    };
    const { standIn, statements } = tables("mysql", { ventas }, {
      extra: {
        get_table_stats: ({ table }) => ({
          name: table,
          database: "shop",
          engine: "InnoDB",
          rows: 1,
          dataBytes: 16384,
          indexBytes: 0,
          totalBytes: 16384,
          collation: "utf8mb3_general_ci",
          comment: "",
          autoIncrement: 2,
          createTime: null,
          updateTime: null,
        }),
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "ventas");
      await page.getByRole("tab", { name: /Estructura/ }).click();
      const row = (name) => page.locator(`[data-column-row="${name}"]`);
      await row("id").waitFor();

      // Only text columns hint the table's collation; a column's own stays its value.
      const collation = (name) =>
        row(name).getByLabel("Collation").evaluate((el) => ({ value: el.value, placeholder: el.placeholder }));
      assert.deepEqual(await collation("id"), { value: "", placeholder: "" });
      assert.deepEqual(await collation("importe"), { value: "", placeholder: "" });
      assert.deepEqual(await collation(long), { value: "", placeholder: "utf8mb3_general_ci" });
      assert.deepEqual(await collation("codigo"), { value: "latin1_bin", placeholder: "utf8mb3_general_ci" });

      // Check boxes are drawn by the page in the frame's colours, not by the engine.
      const box = await row("importe").getByLabel("NULL", { exact: true }).evaluate((el) => {
        const s = getComputedStyle(el);
        return { appearance: s.appearance, background: s.backgroundColor, checked: el.checked };
      });
      assert.deepEqual(box, { appearance: "none", background: "rgb(31, 111, 235)", checked: true });
      await row("importe").getByLabel("Zerofill").check();
      assert.equal(await page.getByText("· sin guardar").count(), 1, "a themed box still edits the row");

      // A name or default cut by its box shows whole as a tooltip.
      assert.equal(await row(long).getByLabel("Nombre").getAttribute("title"), long);
      assert.equal(await row(long).getByRole("button", { name: "Predeterminado" }).getAttribute("title"), "pendiente de revisión por el equipo");
      await screenshot(page, "designer");
      assert.deepEqual(statements.filter((sql) => !sql.startsWith("SELECT ")), [], "looking writes nothing");
    } finally {
      await context.close();
    }
  });
});
