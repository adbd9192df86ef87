import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { NativeError, StandIn, connectionView, editorText, eventually, heldAnswers, screenshot, useBrowser } from "./harness.mjs";

const app = useBrowser();

const WEIRD = "we`ird";

function actionsStandIn(extra = {}) {
  return new StandIn({
    connections: [
      connectionView({ id: "c-my", name: "Ventas", database: "mydb", is_connected: true }),
      connectionView({ id: "c-pg", name: "Analítica", db_type: "postgresql", port: 5432, database: "stats", is_connected: true }),
    ],
    handlers: {
      list_tables: ({ connectionId }) => (connectionId === "c-pg" ? ["pedidos"] : ["clientes", WEIRD]),
      execute_query: () => ({ columns: [], rows: [], rows_affected: 0, execution_ms: 1, is_select: false }),
      ...extra,
    },
  });
}

const item = (page, id) => page.locator(`[data-connection-id="${id}"]`);
const row = (page, id) => item(page, id).getByTestId("connection-row");
const menuItems = (page) => page.getByRole("menuitem").allInnerTexts();
const menuItem = (page, name) => page.getByRole("menuitem", { name, exact: true });
const toastText = (page, text) => page.getByTestId("toast-message").filter({ hasText: text });

async function openBoth(page) {
  await row(page, "c-my").click();
  await item(page, "c-my").locator(`[data-table="${WEIRD}"]`).waitFor();
  await row(page, "c-pg").click();
  await item(page, "c-pg").locator('[data-table="pedidos"]').waitFor();
}

async function rightClick(locator) {
  await locator.click({ button: "right" });
  await locator.page().getByRole("menu").waitFor();
}

describe("sidebar actions", () => {
  test("menus per engine, the editor entries and the row button", async () => {
    const standIn = actionsStandIn();
    const { page, context, errors } = await app.open(standIn);
    try {
      await openBoth(page);

      await rightClick(item(page, "c-my").locator('[data-database="mydb"]'));
      assert.deepEqual(await menuItems(page), [
        "Información de la base",
        "Exportar SQL…",
        "Nueva query en esta DB",
        "Actualizar tablas",
        "Copiar nombre",
        "Eliminar base de datos",
      ]);
      await screenshot(page, "sidebar-database-menu");
      await page.keyboard.press("Escape");

      await rightClick(item(page, "c-pg").locator('[data-database="stats"]'));
      assert.deepEqual(await menuItems(page), ["Información de la base", "Nueva query en esta DB", "Actualizar tablas", "Copiar nombre"]);
      // "Actualizar tablas" asks for the list again.
      const before = standIn.callsOf("list_tables").length;
      await menuItem(page, "Actualizar tablas").click();
      await eventually(() => standIn.callsOf("list_tables").length === before + 1, "reload of the tables");
      assert.deepEqual(standIn.callsOf("list_tables").at(-1), { connectionId: "c-pg", database: "stats" });

      await rightClick(item(page, "c-my").locator(`[data-table="${WEIRD}"]`));
      assert.deepEqual(await menuItems(page), [
        "Exportar SQL…",
        "Ver datos",
        "SELECT 1000 en editor",
        "Copiar nombre",
        "TRUNCATE tabla",
        "DROP TABLE",
      ]);
      await menuItem(page, "SELECT 1000 en editor").click();

      await rightClick(item(page, "c-pg").locator('[data-table="pedidos"]'));
      assert.deepEqual(await menuItems(page), ["Ver datos", "SELECT 1000 en editor", "Copiar nombre"]);
      await page.keyboard.press("Escape");

      // The row button: an editor tab, the row not opened, the view unchanged.
      const pgTable = item(page, "c-pg").locator('[data-table="pedidos"]');
      await pgTable.hover();
      await pgTable.getByRole("button", { name: "Abrir en editor SQL" }).click();
      assert.equal(await page.locator('[data-screen="TableView"]').count(), 0);
      assert.equal(await page.getByRole("tab", { name: "stats" }).getAttribute("aria-selected"), "true");

      // Both tabs are there, the last one active, with the engine's quoting.
      await page.getByRole("tab", { name: "Editor SQL" }).click();
      await eventually(async () => (await editorText(page)) === 'SELECT * FROM "pedidos" LIMIT 1000;', "PostgreSQL quoting");
      await page.getByText("Query 1", { exact: true }).click();
      await eventually(async () => (await editorText(page)) === "SELECT * FROM `we``ird` LIMIT 1000;", "MySQL quoting");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("drop database and table ask the typed name, truncate asks plainly; the tree follows", async () => {
    const standIn = actionsStandIn({
      execute_query: ({ sql }) => {
        if (sql === "DROP TABLE `clientes`") throw new NativeError("Cannot delete or update a parent row");
        return { columns: [], rows: [], rows_affected: 0, execution_ms: 1, is_select: false };
      },
    });
    const { page, context, errors } = await app.open(standIn);
    try {
      await openBoth(page);
      const dialog = page.getByRole("alertdialog");
      const typed = dialog.getByRole("textbox");

      // TRUNCATE: no typed name; the tree stays.
      await rightClick(item(page, "c-my").locator('[data-table="clientes"]'));
      await menuItem(page, "TRUNCATE tabla").click();
      await dialog.getByText('Se eliminarán todos los datos de la tabla "clientes" (TRUNCATE). La estructura se mantiene.').waitFor();
      assert.equal(await typed.count(), 0);
      await dialog.getByRole("button", { name: "Vaciar" }).click();
      await toastText(page, 'Tabla "clientes" vaciada').waitFor();
      assert.deepEqual(standIn.callsOf("execute_query").at(-1), { connectionId: "c-my", database: "mydb", sql: "TRUNCATE TABLE `clientes`" });

      // DROP TABLE with a backtick in the name.
      await rightClick(item(page, "c-my").locator(`[data-table="${WEIRD}"]`));
      await menuItem(page, "DROP TABLE").click();
      await dialog.getByText(`Vas a ELIMINAR la tabla "${WEIRD}". Esta acción es irreversible.`).waitFor();
      const drop = dialog.getByRole("button", { name: "Eliminar", exact: true });
      assert.equal(await drop.isDisabled(), true);
      await typed.fill(WEIRD);
      await drop.click();
      await toastText(page, `Tabla "${WEIRD}" eliminada`).waitFor();
      assert.equal(standIn.callsOf("execute_query").at(-1).sql, "DROP TABLE `we``ird`");
      await eventually(async () => (await item(page, "c-my").locator(`[data-table="${WEIRD}"]`).count()) === 0, "table row gone");

      // A refused DROP: its text as a toast, the row stays.
      await rightClick(item(page, "c-my").locator('[data-table="clientes"]'));
      await menuItem(page, "DROP TABLE").click();
      await typed.fill("clientes");
      await drop.click();
      await toastText(page, "Cannot delete or update a parent row").waitFor();
      assert.equal(await item(page, "c-my").locator('[data-table="clientes"]').count(), 1);

      // DROP DATABASE: a different case is refused, blanks around the name are not.
      const calls = standIn.callsOf("execute_query").length;
      await rightClick(item(page, "c-my").locator('[data-database="mydb"]'));
      await menuItem(page, "Eliminar base de datos").click();
      await dialog
        .getByText('Vas a ELIMINAR la base de datos "mydb". Esta acción es irreversible y borra todas sus tablas y datos.')
        .waitFor();
      const dropDb = dialog.getByRole("button", { name: "Eliminar definitivamente" });
      await typed.fill("MyDB");
      assert.equal(await dropDb.isDisabled(), true);
      await typed.fill(" mydb ");
      assert.equal(await dropDb.isEnabled(), true);
      await dropDb.click();
      await toastText(page, 'Base de datos "mydb" eliminada').waitFor();
      assert.equal(standIn.callsOf("execute_query").length, calls + 1);
      assert.deepEqual(standIn.callsOf("execute_query").at(-1), { connectionId: "c-my", database: "mydb", sql: "DROP DATABASE `mydb`" });
      await eventually(async () => (await item(page, "c-my").locator('[data-database="mydb"]').count()) === 0, "database row gone");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("an export of an earlier opening ends with its toast and leaves the dialog opened since alone", async () => {
    const exports = heldAnswers();
    const standIn = actionsStandIn({ "plugin:dialog|save": () => "/tmp/salida", export_sql: exports.handler });
    const { page, context } = await app.open(standIn);
    try {
      await openBoth(page);
      const dialog = page.getByRole("dialog", { name: "Exportar SQL" });
      await rightClick(item(page, "c-my").locator('[data-table="clientes"]'));
      await menuItem(page, "Exportar SQL…").click();
      await dialog.getByRole("button", { name: "Exportar", exact: true }).click();
      await exports.waitFor(1);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await rightClick(item(page, "c-my").locator(`[data-table="${WEIRD}"]`));
      await menuItem(page, "Exportar SQL…").click();
      await dialog.waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Exportar", exact: true }).isEnabled(), true, "not busy");
      exports.held[0].answer({ path: "/tmp/salida.sql", bytesWritten: 10, tablesExported: 1 });
      await toastText(page, "Exportadas 1 tabla(s) → /tmp/salida.sql").waitFor();
      assert.match(await dialog.getByTestId("export-target").innerText(), /mydb\s+we`ird/);
      assert.equal(await dialog.getByRole("button", { name: "Exportar", exact: true }).isEnabled(), true);
    } finally {
      await context.close();
    }
  });

  test("the export dialog: defaults, names, extensions, params, kept choices", async () => {
    let savePath = "/tmp/salida";
    let exportFails = false;
    const standIn = actionsStandIn({
      "plugin:dialog|save": () => savePath,
      export_sql: ({ params }) => {
        if (exportFails) throw new NativeError("La carpeta de destino no existe");
        return { path: params.outputPath, bytesWritten: 10, tablesExported: params.tables.length || 2 };
      },
    });
    const { page, context, errors } = await app.open(standIn);
    try {
      await openBoth(page);
      const dialog = page.getByRole("dialog", { name: "Exportar SQL" });

      await rightClick(item(page, "c-my").locator('[data-table="clientes"]'));
      await menuItem(page, "Exportar SQL…").click();
      await dialog.waitFor();
      assert.match(await dialog.getByTestId("export-target").innerText(), /mydb\s+clientes/);
      assert.deepEqual(
        await dialog.getByLabel("Datos").locator("option").allInnerTexts(),
        [
          "Sin datos",
          "Borrar + insertar (truncar datos existentes)",
          "Insertar",
          "Insertar e ignorar (no actualizar existentes)",
          "Reemplazar datos existentes",
        ],
      );
      await screenshot(page, "export-dialog");
      await dialog.getByRole("button", { name: "Exportar", exact: true }).click();
      await toastText(page, "Exportadas 1 tabla(s) → /tmp/salida.sql").waitFor();
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(standIn.callsOf("plugin:dialog|save").at(-1), {
        title: "Guardar exportación SQL",
        defaultPath: "mydb_clientes.sql",
        filters: [
          { name: "SQL", extensions: ["sql"] },
          { name: "ZIP", extensions: ["zip"] },
        ],
      });
      assert.deepEqual(standIn.callsOf("export_sql").at(-1), {
        params: {
          connectionId: "c-my",
          database: "mydb",
          tables: ["clientes"],
          dropDatabase: false,
          createDatabase: false,
          dropTable: false,
          createTable: true,
          dataMode: "insert_ignore",
          maxInsertKb: 1024,
          outputPath: "/tmp/salida.sql",
          outputFormat: "sql",
        },
      });

      // The whole database, as ZIP; "Suprimir" brings "Crear" along, and
      // unticking "Crear" takes "Suprimir" away again.
      await rightClick(item(page, "c-my").locator('[data-database="mydb"]'));
      await menuItem(page, "Exportar SQL…").click();
      await dialog.getByText("Todas las tablas de la base").waitFor();
      const dbDrop = dialog.getByLabel("Suprimir").first();
      const dbCreate = dialog.getByLabel("Crear").first();
      await dbDrop.check();
      assert.equal(await dbCreate.isChecked(), true);
      await dbCreate.uncheck();
      assert.equal(await dbDrop.isChecked(), false);
      await dbDrop.check();
      await dialog.getByLabel("Datos").selectOption("replace");
      await dialog.getByLabel("Salida").selectOption("zip");
      await dialog.getByLabel("Tamaño máx. INSERT (KB)").fill("");

      // A failure keeps the dialog open.
      exportFails = true;
      savePath = "/tmp/copia.ZIP";
      await dialog.getByRole("button", { name: "Exportar", exact: true }).click();
      await toastText(page, "La carpeta de destino no existe").waitFor();
      assert.equal(await dialog.isVisible(), true);
      assert.equal(standIn.callsOf("plugin:dialog|save").at(-1).defaultPath, "mydb.zip");
      assert.deepEqual(standIn.callsOf("plugin:dialog|save").at(-1).filters, [
        { name: "ZIP", extensions: ["zip"] },
        { name: "SQL", extensions: ["sql"] },
      ]);
      assert.deepEqual(standIn.callsOf("export_sql").at(-1).params, {
        connectionId: "c-my",
        database: "mydb",
        tables: [],
        dropDatabase: true,
        createDatabase: true,
        dropTable: false,
        createTable: true,
        dataMode: "replace",
        maxInsertKb: 1024,
        outputPath: "/tmp/copia.ZIP.zip",
        outputFormat: "zip",
      });

      // A typed 0 goes out as 0; a cancelled save dialog sends nothing.
      exportFails = false;
      await dialog.getByLabel("Tamaño máx. INSERT (KB)").fill("0");
      savePath = "/tmp/copia.zip";
      await dialog.getByRole("button", { name: "Exportar", exact: true }).click();
      await toastText(page, "Exportadas 2 tabla(s) → /tmp/copia.zip").waitFor();
      assert.equal(standIn.callsOf("export_sql").at(-1).params.maxInsertKb, 0);
      assert.equal(standIn.callsOf("export_sql").at(-1).params.outputPath, "/tmp/copia.zip");

      savePath = null;
      const sent = standIn.callsOf("export_sql").length;
      await rightClick(item(page, "c-my").locator('[data-database="mydb"]'));
      await menuItem(page, "Exportar SQL…").click();
      // The choices of the last export are still there.
      assert.equal(await dialog.getByLabel("Salida").inputValue(), "zip");
      assert.equal(await dialog.getByLabel("Datos").inputValue(), "replace");
      await dialog.getByRole("button", { name: "Exportar", exact: true }).click();
      await eventually(() => standIn.callsOf("plugin:dialog|save").length === 4, "save dialog asked");
      assert.equal(standIn.callsOf("export_sql").length, sent);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
