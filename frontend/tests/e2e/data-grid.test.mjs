import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { StandIn, answersReceived, connectionView, eventually, screenshot, useBrowser } from "./harness.mjs";

const app = useBrowser();

const column = (name, type, key = "", extra = "") => ({
  name,
  type,
  nullable: key !== "PRI",
  key,
  default_val: null,
  extra,
  comment: "",
  charset: null,
  collation: null,
});

/**
 * A native side with tables in memory: `SELECT * FROM` answers a table's rows,
 * every other statement is recorded and changes nothing.
 */
function tables(db_type, defs) {
  const statements = [];
  const standIn = new StandIn({
    connections: [connectionView({ id: "c1", name: "Tienda", db_type, database: "shop" })],
    handlers: {
      list_tables: () => Object.keys(defs).filter((k) => defs[k].columns),
      list_columns: ({ table }) => defs[table].columns,
      list_foreign_keys: ({ table }) => defs[table].foreignKeys ?? [],
      get_table_stats: ({ table }) => ({
        name: table,
        database: "shop",
        engine: "InnoDB",
        rows: defs[table].rows.length,
        dataBytes: 16384,
        indexBytes: 0,
        totalBytes: 16384,
        collation: "utf8mb4_general_ci",
        comment: "",
        autoIncrement: null,
        createTime: null,
        updateTime: null,
      }),
      execute_query: ({ sql }) => {
        const read = /^SELECT \* FROM [`"](\w+)[`"]/.exec(sql);
        if (read) {
          const def = defs[read[1]];
          const page = { columns: def.columns.map((c) => c.name), rows: def.rows, rows_affected: 0, execution_ms: 1, is_select: true };
          // `held`: a page answered only once the test lets it.
          return def.held ? def.held.then(() => page) : page;
        }
        if (sql.includes("FROM information_schema.columns")) {
          return { columns: ["column_name"], rows: [], rows_affected: 0, execution_ms: 1, is_select: true };
        }
        // One stored row read by its key (the table view copies and undoes rows from it).
        const stored = /^SELECT (.+) FROM [`"](\w+)[`"] WHERE (.+) LIMIT 1$/.exec(sql);
        if (stored) {
          const def = defs[stored[2]];
          const all = def.columns.map((c) => c.name);
          const names = [...stored[1].matchAll(/[`"](\w+)[`"](?:::text AS [`"]\w+[`"])?/g)].map((m) => m[1]);
          const key = [...stored[3].matchAll(/[`"](\w+)[`"] = (?:'([^']*)'|([^ ]+))/g)].map((m) => [m[1], m[2] ?? m[3]]);
          const row = def.rows.find((r) => key.every(([k, v]) => r[all.indexOf(k)] === v));
          return { columns: names, rows: row ? [names.map((n) => row[all.indexOf(n)])] : [], rows_affected: 0, execution_ms: 1, is_select: true };
        }
        const count = /^SELECT COUNT\(\*\) FROM [`"](\w+)[`"]$/.exec(sql);
        if (count) {
          return { columns: ["COUNT(*)"], rows: [[String(defs[count[1]].rows.length)]], rows_affected: 0, execution_ms: 1, is_select: true };
        }
        const lookup = defs.lookups?.[sql];
        if (lookup) return { columns: ["a", "b"], rows: lookup, rows_affected: 0, execution_ms: 1, is_select: true };
        statements.push(sql);
        defs.afterStatement?.(sql);
        return { columns: [], rows: [], rows_affected: 1, execution_ms: 1, is_select: false };
      },
    },
  });
  return { standIn, statements };
}

async function openTable(page, table) {
  const entry = page.locator(`[data-connection-id="c1"] [data-table="${table}"]`);
  if ((await entry.count()) === 0) await page.locator('[data-connection-id="c1"] [data-testid="connection-row"]').click();
  await entry.click();
  await page.locator('[data-screen="TableView"] [role="gridcell"]').first().waitFor();
}

const cell = (page, display, col) => page.locator(`[role="gridcell"][data-row="${display}"][data-col="${col}"]`);
const shownColumn = (page, col) =>
  page.locator(`[role="gridcell"][data-col="${col}"]`).evaluateAll((els) =>
    els.sort((a, b) => Number(a.dataset.row) - Number(b.dataset.row)).map((e) => e.textContent),
  );

const clientes = {
  columns: [column("id", "int(11)", "PRI", "auto_increment"), column("nombre", "varchar(40)"), column("saldo", "decimal(10,2)")],
  rows: [
    ["1", "Ana", "10.5"],
    ["2", "Bea", "-5"],
    ["3", "Carla", "10.25"],
    ["4", "Berta", null],
    ["10", "Bruno", "3"],
  ],
};

describe("data grid", () => {
  test("sorted descending and filtered, an edit of the first row shown sends that row's key", async () => {
    const { standIn, statements } = tables("mysql", { clientes });
    const { page, context, errors } = await app.open(standIn);
    try {
      await openTable(page, "clientes");
      const header = (name) => page.getByRole("columnheader", { name, exact: true });
      // Numbers sort as numbers, nulls lowest.
      await header("saldo").click();
      assert.deepEqual(await shownColumn(page, 2), ["null", "-5", "3", "10.25", "10.5"]);
      await header("nombre").click();
      await header("nombre").click();
      assert.equal(await header("nombre").getAttribute("aria-sort"), "descending");
      await page.getByPlaceholder("Filtrar filas…").fill("B");
      assert.deepEqual(await shownColumn(page, 1), ["Bruno", "Berta", "Bea"]);
      assert.equal(await page.getByTestId("grid-count").innerText(), "3 × 3");
      await screenshot(page, "grid-sorted-filtered");

      await cell(page, 0, 1).dblclick();
      const editor = page.getByLabel("Editar nombre");
      assert.equal(await editor.inputValue(), "Bruno");
      await editor.fill("Bruna");
      await editor.press("Enter");
      await eventually(() => statements.length === 1, "the update");
      assert.deepEqual(statements, ["UPDATE `clientes` SET `nombre` = 'Bruna' WHERE `id` = 10 LIMIT 1"]);

      // Numeric columns filter what is typed.
      await cell(page, 1, 2).dblclick();
      const amount = page.getByLabel("Editar saldo");
      assert.equal(await amount.getAttribute("title"), "Solo valores numéricos");
      assert.equal(await amount.getAttribute("inputmode"), "decimal");
      await amount.fill("");
      await amount.pressSequentially("-1.2.3x");
      assert.equal(await amount.inputValue(), "-1.23");
      await amount.press("Escape");
      assert.equal(statements.length, 1, "Escape sends nothing");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("an unchanged cell that loses focus sends nothing; Tab moves along the row", async () => {
    const { standIn, statements } = tables("postgresql", {
      clientes: { ...clientes, columns: [column("id", "integer", "PRI"), column("nombre", "text"), column("saldo", "numeric")] },
    });
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "clientes");
      await cell(page, 0, 1).dblclick();
      await page.getByLabel("Editar nombre").waitFor();
      await page.getByPlaceholder("Filtrar filas…").click();
      assert.equal(await page.getByLabel("Editar nombre").count(), 0);
      // Tab through two unchanged cells, then change the third.
      await cell(page, 1, 0).dblclick();
      await page.getByLabel("Editar id").press("Tab");
      await page.getByLabel("Editar nombre").press("Tab");
      const amount = page.getByLabel("Editar saldo");
      assert.equal(await amount.inputValue(), "-5");
      await amount.fill("7");
      await amount.press("Tab");
      await eventually(() => statements.length === 1, "one update");
      assert.deepEqual(statements, [`UPDATE "clientes" SET "saldo" = '7'::numeric WHERE "id" = 2`]);
    } finally {
      await context.close();
    }
  });

  test("an editor follows its row across a reload by key, a new key too, and closes when the row is gone", async () => {
    const people = {
      columns: [column("id", "int", "PRI"), column("nombre", "varchar(40)"), column("edad", "int")],
      rows: [
        ["1", "Ana", "30"],
        ["2", "Bea", "40"],
        ["3", "Carla", "50"],
      ],
    };
    const { standIn, statements } = tables("mysql", {
      people,
      // The key change moves the row to the end; the next change removes it.
      afterStatement: () => {
        people.rows = statements.length === 1 ? [people.rows[1], people.rows[2], ["5", "Ana", "30"]] : people.rows.slice(0, 2);
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "people");
      await cell(page, 0, 0).dblclick();
      await page.getByLabel("Editar id").fill("5");
      await page.getByLabel("Editar id").press("Tab");
      await eventually(async () => (await cell(page, 0, 1).innerText()) === "Bea", "the reloaded rows");
      // Still on Ana's row, found by its new key at the end, never on Bea's now first.
      const name = page.getByLabel("Editar nombre");
      assert.equal(await name.inputValue(), "Ana");
      assert.equal(await cell(page, 2, 1).locator("input").count(), 1);
      await name.fill("Ana María");
      await name.press("Tab");
      await eventually(() => statements.length === 2, "the second update");
      assert.deepEqual(statements, [
        "UPDATE `people` SET `id` = 5 WHERE `id` = 1 LIMIT 1",
        "UPDATE `people` SET `nombre` = 'Ana María' WHERE `id` = 5 LIMIT 1",
      ]);
      await eventually(async () => (await page.getByTestId("grid-count").innerText()) === "2 × 3", "the row is gone");
      assert.equal(await page.locator('[data-testid="data-grid"] input').count(), 1, "only the filter box is left");
    } finally {
      await context.close();
    }
  });

  test("a draft row on a natural key sends the typed key; empty inputs are left to their defaults", async () => {
    const paises = {
      columns: [column("code", "varchar(2)", "PRI"), column("nombre", "varchar(40)"), column("habitantes", "int unsigned")],
      rows: [["FR", "Francia", "68000000"]],
    };
    const { standIn, statements } = tables("mysql", { paises, clientes });
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "paises");
      const add = page.getByRole("button", { name: "Fila" });
      await add.click();
      assert.equal(await add.isDisabled(), true);
      const input = (name) => page.getByLabel(`Nueva fila: ${name}`);
      await eventually(() => input("code").evaluate((el) => el === document.activeElement), "the first input has the focus");
      assert.equal(await input("code").getAttribute("placeholder"), "NULL");
      await input("code").fill("ES");
      await input("nombre").fill(" España ");
      await input("habitantes").pressSequentially("-4");
      assert.equal(await input("habitantes").inputValue(), "4");
      await input("habitantes").fill("");
      await input("nombre").press("Enter");
      await eventually(() => statements.length === 1, "the insert");
      assert.deepEqual(statements, ["INSERT INTO `paises` (`code`, `nombre`) VALUES ('ES', 'España');"]);
      await eventually(async () => (await input("code").count()) === 0, "the draft row closed");

      // An auto-increment key left empty is not sent; nothing typed sends nothing.
      await openTable(page, "clientes");
      await page.getByRole("button", { name: "Fila" }).click();
      await input("id").press("Escape");
      assert.equal(await input("id").count(), 0);
      await page.getByRole("button", { name: "Fila" }).click();
      await input("nombre").fill("Dora");
      // A press in the data area applies the row.
      await cell(page, 0, 1).click();
      await eventually(() => statements.length === 2, "the second insert");
      assert.equal(statements[1], "INSERT INTO `clientes` (`nombre`) VALUES ('Dora');");
      await page.getByRole("button", { name: "Fila" }).click();
      await cell(page, 0, 1).click();
      await eventually(async () => (await input("id").count()) === 0, "an empty draft row closes");
      assert.equal(statements.length, 2);

      // The draft row's own menu applies it.
      await page.getByRole("button", { name: "Fila" }).click();
      await input("nombre").fill("Eva");
      await input("saldo").click({ button: "right" });
      const items = (await page.getByRole("menuitem").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
      assert.deepEqual(items, ["Aplicar fila (INSERT) Enter", "Cancelar Esc"]);
      await page.getByRole("menuitem", { name: /^Aplicar fila/ }).click();
      await eventually(() => statements.length === 3, "the third insert");
      assert.equal(statements[2], "INSERT INTO `clientes` (`nombre`) VALUES ('Eva');");
    } finally {
      await context.close();
    }
  });

  test("Ctrl+C copies the clicked cell, an input copies as usual; + Fila focuses its input; a held page reads as loading", async () => {
    const rows = Array.from({ length: 200 }, (_, i) => [String(i + 1), i === 1 ? null : `cliente ${i + 1}`, String(i % 7)]);
    let openPage;
    const lento = { ...clientes, held: new Promise((r) => (openPage = r)) };
    const { standIn } = tables("mysql", { muchos: { columns: clientes.columns, rows }, lento });
    const { page, context } = await app.open(standIn);
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    try {
      await openTable(page, "muchos");
      const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
      await page.evaluate(() => navigator.clipboard.writeText("antes"));
      await cell(page, 2, 1).click();
      await page.keyboard.press("Control+c");
      await eventually(async () => (await clipboard()) === "cliente 3", "the clicked cell copied");
      // A null cell copies as the menu's "Copiar celda" does.
      await cell(page, 1, 1).click();
      await page.keyboard.press("Control+c");
      await eventually(async () => (await clipboard()) === "NULL", "NULL copied");
      // The clicked cell stays on its row when the rows are sorted.
      await cell(page, 4, 1).click();
      await page.getByRole("columnheader", { name: "nombre", exact: true }).click();
      await page.getByRole("columnheader", { name: "nombre", exact: true }).click();
      await page.keyboard.press("Control+c");
      await eventually(async () => (await clipboard()) === "cliente 5", "the sorted row's cell copied");

      // Inside the cell editor Ctrl+C copies the text selected in it.
      await cell(page, 0, 1).dblclick();
      const editor = page.getByLabel("Editar nombre");
      await editor.evaluate((el) => el.setSelectionRange(0, 4));
      await editor.press("Control+c");
      await eventually(async () => (await clipboard()) === (await editor.inputValue()).slice(0, 4), "the editor's selection copied");
      await editor.press("Escape");

      // The draft row opens below 200 rows with the caret in its first input.
      await page.getByRole("button", { name: "Fila" }).click();
      const first = page.getByLabel("Nueva fila: id");
      await eventually(() => first.evaluate((el) => el === document.activeElement), "the first input has the focus");
      await first.press("Escape");

      // Columns known, page not answered yet: loading, not an empty table.
      await page.locator('[data-connection-id="c1"] [data-table="lento"]').click();
      await page.getByTestId("data-grid").getByText("Cargando datos…").waitFor();
      await page.getByRole("tab", { name: "Estructura 3" }).waitFor();
      assert.equal(await page.getByText("Sin filas · clic derecho o + Fila para crear").count(), 0);
      assert.equal(await page.getByTestId("data-grid").getByText("Cargando datos…").count(), 1);
      openPage();
      await cell(page, 0, 1).waitFor();
      assert.equal(await page.getByTestId("data-grid").getByText("Cargando datos…").count(), 0);
    } finally {
      await context.close();
    }
  });

  test("the CSV export quotes every cell, the header too", async () => {
    const { standIn } = tables("sqlite", {
      notas: {
        columns: [column("id", "INTEGER", "PRI"), column('dice "hola", dos', "TEXT")],
        rows: [
          ["1", 'con "comillas"'],
          ["2", null],
          ["3", "línea\notra"],
        ],
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "notas");
      const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "CSV" }).click()]);
      assert.equal(download.suggestedFilename(), "export.csv");
      const text = readFileSync(await download.path(), "utf8");
      assert.equal(text, '"id","dice ""hola"", dos"\n"1","con ""comillas"""\n"2",""\n"3","línea\notra"');
    } finally {
      await context.close();
    }
  });

  test("the foreign-key picker looks values up in the engine's quoting and writes the chosen one as it is", async () => {
    const lookup = `SELECT "id", "nombre" FROM "clientes" WHERE "id" IS NOT NULL ORDER BY "nombre" LIMIT 2500`;
    const { standIn, statements } = tables("postgresql", {
      pedidos: {
        columns: [column("id", "integer", "PRI"), column("cliente_id", "text")],
        rows: [["100", "1"]],
        foreignKeys: [
          { name: "fk", columns: ["cliente_id"], referenced_table: "clientes", referenced_columns: ["id"], on_update: "", on_delete: "" },
        ],
      },
      clientes: { columns: [column("id", "text", "PRI"), column("nombre", "text")], rows: [] },
      lookups: {
        [lookup]: [
          ["1", "Ana"],
          [" 2", "Bea"],
          ["3", ""],
        ],
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "pedidos");
      assert.equal(await cell(page, 0, 1).getAttribute("title"), "FK → clientes.id (doble clic para elegir)");
      const before = await page.evaluate(() => window.__TESSAROND_BRIDGE__._settledCount());
      await cell(page, 0, 1).dblclick();
      const picker = page.getByRole("dialog", { name: "Elegir valor enlazado" });
      await picker.getByRole("option").first().waitFor();
      await answersReceived(page, before + 2);
      assert.deepEqual(standIn.callsOf("list_columns").at(-1), { connectionId: "c1", database: "shop", table: "clientes" });
      assert.equal(standIn.callsOf("execute_query").at(-1).sql, lookup);
      assert.equal(standIn.callsOf("execute_query").at(-1).timeoutSec, undefined);
      const options = (await picker.getByRole("option").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
      assert.deepEqual(options, ["Ana (1) ← actual", "Bea ( 2)", "3"]);
      assert.match(await picker.innerText(), /Valor actual en esta fila\nAna \(1\)\nID: 1/);
      await screenshot(page, "grid-fk-picker");
      await picker.getByPlaceholder("Filtrar lista…").fill("bea");
      assert.deepEqual(await picker.getByRole("option").allInnerTexts(), ["Bea ( 2)"]);
      await picker.getByPlaceholder("Filtrar lista…").press("Enter");
      await eventually(() => statements.length === 1, "the update");
      assert.deepEqual(statements, [`UPDATE "pedidos" SET "cliente_id" = ' 2' WHERE "id" = 100`]);
      assert.equal(await picker.count(), 0);
    } finally {
      await context.close();
    }
  });

  test("the menu: copies, paste into the editor, duplicates with and without keys, delete", async () => {
    const { standIn, statements } = tables("mysql", { clientes });
    const { page, context } = await app.open(standIn);
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    try {
      await openTable(page, "clientes");
      const menu = async (display, col) => cell(page, display, col).click({ button: "right" });
      // An item's name ends with its shortcut text, when it has one.
      const choose = (name) =>
        page.getByRole("menuitem", { name: new RegExp(`^${name.replace(/[()]/g, "\\$&")}( |$)`) }).click();
      const clipboard = () => page.evaluate(() => navigator.clipboard.readText());

      await menu(1, 1);
      await page.getByRole("menuitem", { name: "Copiar fila" }).hover();
      await choose("UPDATE");
      assert.equal(await clipboard(), "UPDATE `clientes` SET `nombre` = 'Bea', `saldo` = -5 WHERE `id` = 2 LIMIT 1;");

      await page.evaluate(() => navigator.clipboard.writeText("12\tabc\t"));
      await menu(3, 2);
      await choose("Pegar");
      const amount = page.getByLabel("Editar saldo");
      assert.equal(await amount.inputValue(), "12");
      await amount.press("Escape");
      assert.deepEqual(statements, []);

      await menu(0, 0);
      await page.getByRole("menuitem", { name: "Duplicar fila" }).hover();
      await choose("Con PK (copia exacta)");
      await menu(0, 0);
      await page.getByRole("menuitem", { name: "Duplicar fila" }).hover();
      await choose("Sin PK (nuevo id)");
      await menu(4, 0);
      await choose("Eliminar fila");
      const question = page.getByRole("alertdialog");
      assert.match(await question.textContent(), /Se eliminará la fila donde id = '10'\./);
      await question.getByRole("button", { name: "Eliminar" }).click();
      await eventually(() => statements.length === 3, "three statements");
      // The key is auto-increment: even the exact copy leaves it out.
      assert.deepEqual(statements, [
        "INSERT INTO `clientes` (`nombre`, `saldo`) VALUES ('Ana', 10.5);",
        "INSERT INTO `clientes` (`nombre`, `saldo`) VALUES ('Ana', 10.5);",
        "DELETE FROM `clientes` WHERE `id` = 10 LIMIT 1",
      ]);
    } finally {
      await context.close();
    }
  });

  test("rows are virtualised: 100 000 rows draw only those in view plus 30 on each side", async () => {
    const rows = Array.from({ length: 100_000 }, (_, i) => [String(i + 1), `fila ${i + 1}`]);
    const { standIn } = tables("sqlite", { grande: { columns: [column("id", "INTEGER", "PRI"), column("v", "TEXT")], rows } });
    const { page, context } = await app.open(standIn);
    try {
      await openTable(page, "grande");
      const drawn = () => page.locator('[data-testid="grid-body"] > [role="row"]').count();
      const visible = await page.getByRole("grid").evaluate((el) => Math.ceil(el.clientHeight / 28));
      assert.ok((await drawn()) <= visible + 60, `${await drawn()} rows drawn`);
      await page.getByRole("grid").evaluate((el) => {
        el.scrollTop = 1_400_000;
      });
      await page.locator('[role="gridcell"][data-row="50000"]').first().waitFor();
      assert.ok((await drawn()) <= visible + 60, `${await drawn()} rows drawn`);
      assert.equal(await page.getByTestId("grid-count").innerText(), `${(100000).toLocaleString("es-ES")} × 2`);
    } finally {
      await context.close();
    }
  });
});
