import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { NativeError, StandIn, editorText, eventually, screenshot, useBrowser } from "./harness.mjs";
import { threeEngines } from "./fixtures.mjs";

const app = useBrowser();

const toastText = (page, text) => page.getByTestId("toast-message").filter({ hasText: text });
const SCRIPT = "\uFEFF-- carga\nINSERT INTO t VALUES (1);\nSELECT * FROM t;";
const SCRIPT_SENT = "-- carga\nINSERT INTO t VALUES (1);\nSELECT * FROM t;";
const ALL_OFFERED = ["Sin conexión", "Ventas MySQL", "Analítica PG", "Tienda local"];
const TEN_SECONDS = { tessarond_settings: JSON.stringify({ queryTimeout: 10 }) };
const SELECT_RESULT = { columns: ["id"], rows: [["1"], ["2"]], rows_affected: 0, execution_ms: 3, is_select: true };

function sqlFileStandIn(extra = {}) {
  return new StandIn({
    connections: threeEngines(),
    handlers: {
      get_startup_sql_file: () => "C:\\datos\\Ventas.SQL",
      read_text_file: () => SCRIPT,
      list_databases: ({ connectionId }) => (connectionId === "c-pg" ? ["analytics", "postgres"] : ["shop"]),
      execute_query: () => SELECT_RESULT,
      ...extra,
    },
  });
}

describe("open-SQL-file dialog", () => {
  test("import into a database of an open connection, without the byte-order mark", async () => {
    const standIn = sqlFileStandIn();
    const { page, context } = await app.open(standIn);
    try {
      const dialog = page.getByRole("dialog", { name: "Abrir archivo SQL" });
      await dialog.waitFor();
      await dialog.getByText("¿Quieres importar el script en una base de datos o cargarlo en el editor SQL?").waitFor();
      assert.equal(await dialog.getByText("Ventas.SQL").getAttribute("title"), "C:\\datos\\Ventas.SQL");
      // Both lists are named by their labels alone, not by the option they show.
      const conn = dialog.getByRole("combobox", { name: "Conexión (importar)", exact: true });
      assert.deepEqual(await conn.locator("option").allTextContents(), ALL_OFFERED);
      assert.equal(await conn.inputValue(), "c-pg", "the first open connection");
      const db = dialog.getByRole("combobox", { name: "Base de datos", exact: true });
      await db.waitFor();
      assert.deepEqual(await db.locator("option").allTextContents(), ["Seleccionar…", "analytics", "postgres"]);
      const importButton = dialog.getByRole("button", { name: "Importar en base de datos" });
      assert.equal(await importButton.isDisabled(), true);
      await screenshot(page, "open-sql-file");

      await db.selectOption("analytics");
      await importButton.click();
      await toastText(page, "Importado (2 filas en última consulta)").waitFor();
      await eventually(async () => (await dialog.count()) === 0, "dialog closed");
      assert.deepEqual(standIn.callsOf("read_text_file"), [{ path: "C:\\datos\\Ventas.SQL" }]);
      assert.deepEqual(standIn.callsOf("execute_query"), [
        { connectionId: "c-pg", database: "analytics", sql: "-- carga\nINSERT INTO t VALUES (1);\nSELECT * FROM t;", timeoutSec: 30 },
      ]);
    } finally {
      await context.close();
    }
  });

  test("load into the editor; a reload offers the file again; failures keep the dialog open", async () => {
    let failRead = false;
    const standIn = sqlFileStandIn({
      read_text_file: () => {
        if (failRead) throw new NativeError("Archivo no encontrado.");
        return SCRIPT;
      },
      execute_query: () => {
        throw new NativeError('ERROR: relation "t" does not exist');
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      const dialog = page.getByRole("dialog", { name: "Abrir archivo SQL" });
      await dialog.getByLabel("Base de datos").selectOption("postgres");
      await dialog.getByRole("button", { name: "Importar en base de datos" }).click();
      await toastText(page, 'ERROR: relation "t" does not exist').waitFor();
      assert.equal(await dialog.isVisible(), true);

      await dialog.getByLabel("Conexión (importar)").selectOption("");
      await eventually(async () => (await dialog.getByLabel("Base de datos").count()) === 0, "database list hidden");
      await dialog.getByRole("button", { name: "Cargar en editor SQL" }).click();
      await toastText(page, "Script cargado en el editor").waitFor();
      await eventually(async () => (await dialog.count()) === 0, "dialog closed");
      assert.equal(await page.getByRole("tab", { name: "Ventas", exact: true }).getAttribute("aria-selected"), "true");
      await page.locator('[data-testid="sql-editor"][data-ready="true"]').waitFor();
      assert.equal(await editorText(page), "-- carga\nINSERT INTO t VALUES (1);\nSELECT * FROM t;");

      await page.reload();
      await dialog.waitFor();
      failRead = true;
      await dialog.getByRole("button", { name: "Cargar en editor SQL" }).click();
      await toastText(page, "Archivo no encontrado.").waitFor();
      assert.equal(await dialog.isVisible(), true);
      await page.keyboard.press("Escape");
      await eventually(async () => (await dialog.count()) === 0, "closed by Escape");
    } finally {
      await context.close();
    }
  });

  test("without open connections none is chosen, the saved ones are offered; opening one elsewhere selects it", async () => {
    const standIn = sqlFileStandIn();
    for (const c of standIn.connections) c.is_connected = false;
    const { page, context } = await app.open(standIn);
    try {
      const dialog = page.getByRole("dialog", { name: "Abrir archivo SQL" });
      await dialog.waitFor();
      const conn = dialog.getByLabel("Conexión (importar)");
      await eventually(async () => (await conn.locator("option").count()) === 4, "saved connections offered");
      assert.deepEqual(await conn.locator("option").allTextContents(), ALL_OFFERED);
      assert.equal(await conn.inputValue(), "");
      assert.equal(await dialog.getByLabel("Base de datos").count(), 0);
      assert.equal(await dialog.getByRole("button", { name: "Importar en base de datos" }).isDisabled(), true);
      assert.equal(await dialog.getByRole("button", { name: "Cargar en editor SQL" }).isDisabled(), false);

      standIn.connections.find((c) => c.id === "c-mysql").is_connected = true;
      await standIn.emit("tessarond://connections-changed");
      await eventually(async () => (await conn.inputValue()) === "c-mysql", "first open connection chosen");
      await dialog.getByLabel("Base de datos").waitFor();
      assert.deepEqual(await dialog.getByLabel("Base de datos").locator("option").allTextContents(), ["Seleccionar…", "shop"]);
    } finally {
      await context.close();
    }
  });
});

describe("open-SQL-file dialog: connections and repeated imports", () => {
  test("a closed connection chosen for the import is opened first and stays chosen; a failed opening is shown", async () => {
    const refused = "Can't connect to MySQL server on '127.0.0.1' (111)";
    const standIn = sqlFileStandIn({
      list_databases: ({ connectionId }) => (connectionId === "c-sqlite" ? ["main"] : ["analytics"]),
    });
    const connect = standIn.handlers.connect_db;
    standIn.handlers.connect_db = (args, s) => {
      if (args.connectionId === "c-mysql") throw new NativeError(refused);
      return connect(args, s);
    };
    const { page, context } = await app.open(standIn);
    try {
      const dialog = page.getByRole("dialog", { name: "Abrir archivo SQL" });
      const conn = dialog.getByLabel("Conexión (importar)");
      const db = dialog.getByLabel("Base de datos");
      await db.waitFor();
      assert.equal(await conn.inputValue(), "c-pg");

      await conn.selectOption("c-mysql");
      await toastText(page, refused).waitFor();
      assert.equal(await conn.inputValue(), "", "no choice is left on a connection that did not open");
      assert.equal(await db.count(), 0);

      // The new open connection changes how many are open; the choice holds
      // all the same, since the dialog opened it itself.
      await conn.selectOption("c-sqlite");
      await eventually(async () => (await db.count()) === 1, "databases of the opened connection");
      assert.deepEqual(await db.locator("option").allTextContents(), ["Seleccionar…", "main"]);
      assert.equal(await conn.inputValue(), "c-sqlite");
      assert.deepEqual(standIn.callsOf("connect_db").at(-1), { connectionId: "c-sqlite" });
      const row = page.locator('[data-connection-id="c-sqlite"] [data-testid="connection-status"]');
      assert.equal(await row.getAttribute("data-connected"), "true");

      await db.selectOption("main");
      await dialog.getByRole("button", { name: "Importar en base de datos" }).click();
      await toastText(page, "Importado (2 filas en última consulta)").waitFor();
      assert.deepEqual(standIn.callsOf("execute_query"), [
        { connectionId: "c-sqlite", database: "main", sql: SCRIPT_SENT, timeoutSec: 30 },
      ]);
    } finally {
      await context.close();
    }
  });

  test("a press outside keeps the offer; the sidebar takes clicks meanwhile, and a connection opened there is offered", async () => {
    const standIn = sqlFileStandIn();
    for (const c of standIn.connections) c.is_connected = false;
    const { page, context } = await app.open(standIn);
    try {
      const dialog = page.getByRole("dialog", { name: "Abrir archivo SQL" });
      const conn = dialog.getByLabel("Conexión (importar)");
      await dialog.waitFor();
      assert.equal(await conn.inputValue(), "");

      // Beside the box, and on the title bar's "Config": the offer stays, and
      // what lies under its backdrop outside the sidebar takes no click.
      const box = await dialog.boundingBox();
      await page.mouse.click(box.x + box.width + 40, box.y + box.height / 2);
      const config = await page.getByRole("button", { name: "Config", exact: true }).boundingBox();
      await page.mouse.click(config.x + config.width / 2, config.y + config.height / 2);
      assert.equal(await dialog.isVisible(), true, "the offer waits for its answer");
      assert.equal(await page.getByRole("dialog", { name: "Configuración" }).count(), 0);

      // The sidebar is not covered. A connection made there from its "Nueva
      // conexión" (a dialog drawn above the offer) is opened and chosen.
      const sidebar = page.locator("aside[aria-label='Conexiones']");
      await sidebar.getByRole("button", { name: "Nueva conexión" }).click();
      const made = page.getByRole("dialog", { name: "Nueva conexión" });
      await made.getByLabel("Nombre", { exact: true }).fill("Nueva local");
      await made.getByRole("button", { name: "Guardar y conectar" }).click();
      await eventually(async () => (await made.count()) === 0, "the connection dialog closed");
      const madeId = standIn.connections.find((c) => c.name === "Nueva local").id;
      await eventually(async () => (await conn.inputValue()) === madeId, "the new connection chosen");
      assert.equal(await dialog.isVisible(), true);

      // A click on a saved connection's row opens it; the first open one is chosen again.
      await page.locator('[data-connection-id="c-mysql"] [data-testid="connection-row"]').click();
      await toastText(page, "Conectado a Ventas MySQL").waitFor();
      await eventually(async () => (await conn.inputValue()) === "c-mysql", "the connection opened in the sidebar chosen");
      const db = dialog.getByLabel("Base de datos");
      await db.waitFor();
      assert.deepEqual(await db.locator("option").allTextContents(), ["Seleccionar…", "shop"]);
      await screenshot(page, "open-sql-file-sidebar");

      await db.selectOption("shop");
      await dialog.getByRole("button", { name: "Importar en base de datos" }).click();
      await toastText(page, "Importado (2 filas en última consulta)").waitFor();
      await eventually(async () => (await dialog.count()) === 0, "closed by its answer");
      assert.deepEqual(standIn.callsOf("execute_query"), [
        { connectionId: "c-mysql", database: "shop", sql: SCRIPT_SENT, timeoutSec: 30 },
      ]);
    } finally {
      await context.close();
    }
  });

  test("an import the screen stopped waiting for blocks a retry until it ends; its late end is told", async () => {
    const runs = [];
    const standIn = sqlFileStandIn({
      execute_query: () => new Promise((resolve, reject) => runs.push({ resolve, reject })),
    });
    const { page, context } = await app.open(standIn, { clock: true, storage: TEN_SECONDS });
    try {
      const dialog = page.getByRole("dialog", { name: "Abrir archivo SQL" });
      const importButton = dialog.getByRole("button", { name: "Importar en base de datos" });
      await dialog.getByLabel("Base de datos").selectOption("analytics");
      await importButton.click();
      await eventually(() => runs.length === 1, "script sent");

      await page.clock.fastForward(10_000);
      await toastText(page, "Error: La consulta superó el tiempo límite (10s).").waitFor();
      assert.equal(await dialog.isVisible(), true);
      assert.equal(await importButton.isDisabled(), true, "the script still runs natively");
      assert.equal(await dialog.getByRole("button", { name: "Cargar en editor SQL" }).isDisabled(), false);

      runs[0].reject(new NativeError("Query execution was interrupted"));
      await toastText(page, "Query execution was interrupted").waitFor();
      await eventually(async () => !(await importButton.isDisabled()), "import offered again");
      await page.clock.fastForward(5_000);
      await eventually(async () => (await page.getByTestId("toast-message").count()) === 0, "toasts gone");

      await importButton.click();
      await eventually(() => runs.length === 2, "the retry sent");
      await page.clock.fastForward(10_000);
      await toastText(page, "Error: La consulta superó el tiempo límite (10s).").waitFor();
      runs[1].resolve(SELECT_RESULT);
      await toastText(page, "Importado (2 filas en última consulta)").waitFor();
      await eventually(async () => (await dialog.count()) === 0, "a late success closes the offer");
      assert.equal(standIn.callsOf("execute_query").length, 2);
    } finally {
      await context.close();
    }
  });
});

describe("update notice", () => {
  const offer = (fields = {}) => ({
    current_version: "0.1.6",
    latest_version: "0.2.0",
    update_available: true,
    notes: "Mejoras del editor",
    download_url: null,
    mandatory: false,
    ...fields,
  });

  test("shown with its texts; no update found falls back to the download page; snooze lasts the run", async () => {
    const standIn = new StandIn({
      connections: [],
      handlers: {
        tessarond_check_update: () => offer(),
        "plugin:updater|check": () => null,
        "plugin:shell|open": () => null,
      },
    });
    const { page, context } = await app.open(standIn, {
      storage: { "tessarond-update-dismiss-0.2.0": "1" },
    });
    try {
      const bar = page.getByRole("status").filter({ hasText: "Nueva versión disponible" });
      await bar.waitFor();
      assert.equal(
        (await bar.locator("p").innerText()).replace(/\s+/g, " "),
        "Nueva versión disponible: v0.2.0 (tienes v0.1.6) — Mejoras del editor",
      );
      assert.equal(await page.evaluate(() => localStorage.getItem("tessarond-update-dismiss-0.2.0")), null);
      await screenshot(page, "update-banner");

      await bar.getByRole("button", { name: "Instalar ahora" }).click();
      await toastText(page, "No se pudo iniciar la actualización automática. Abriendo descarga…").waitFor();
      await eventually(() => standIn.callsOf("plugin:shell|open").length === 1, "download page opened");
      assert.deepEqual(standIn.callsOf("plugin:shell|open")[0], { path: "https://tessarond.example/api/download/windows" });

      await bar.getByRole("button", { name: "Más tarde" }).click();
      assert.equal(await bar.count(), 0);
      assert.equal(await page.evaluate(() => sessionStorage.getItem("tessarond-update-snooze-0.2.0")), "1");
      await page.reload();
      await page.locator("aside[aria-label='Conexiones']").waitFor();
      await eventually(() => standIn.callsOf("tessarond_check_update").length === 2, "asked again");
      assert.equal(await page.getByText("Nueva versión disponible").count(), 0);
    } finally {
      await context.close();
    }
  });

  test("mandatory offers only installing; install runs the updater and restarts; an error is reported", async () => {
    let fail = true;
    const standIn = new StandIn({
      connections: [],
      handlers: {
        tessarond_check_update: () => offer({ mandatory: true, notes: "", download_url: "https://tessarond.example/d/0.2.0" }),
        "plugin:updater|check": () => {
          if (fail) throw new NativeError("la firma no es válida");
          return { version: "0.2.0" };
        },
        "plugin:updater|download_and_install": () => null,
        "plugin:process|restart": () => null,
        "plugin:shell|open": () => null,
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      const bar = page.getByRole("status").filter({ hasText: "Nueva versión disponible" });
      await bar.waitFor();
      assert.deepEqual(await bar.getByRole("button").allInnerTexts(), ["Instalar ahora"]);
      assert.equal((await bar.locator("p").innerText()).trim(), "Nueva versión disponible: v0.2.0 (tienes v0.1.6)");

      await bar.getByRole("button", { name: "Instalar ahora" }).click();
      await toastText(page, "Actualización: la firma no es válida. Prueba descargar desde la web.").waitFor();
      await eventually(() => standIn.callsOf("plugin:shell|open").length === 1, "download opened");
      assert.deepEqual(standIn.callsOf("plugin:shell|open")[0], { path: "https://tessarond.example/d/0.2.0" });

      fail = false;
      await bar.getByRole("button", { name: "Instalar ahora" }).click();
      await eventually(() => standIn.callsOf("plugin:process|restart").length === 1, "restarted");
      assert.equal(standIn.callsOf("plugin:updater|download_and_install").length, 1);
      assert.equal(await bar.getByRole("button", { name: "Instalar ahora" }).isDisabled(), false);
    } finally {
      await context.close();
    }
  });

  test("no update available shows nothing and touches no storage", async () => {
    const standIn = new StandIn({
      connections: [],
      handlers: { tessarond_check_update: () => offer({ update_available: false }) },
    });
    const { page, context } = await app.open(standIn, {
      storage: { "tessarond-update-dismiss-0.2.0": "1" },
    });
    try {
      await eventually(() => standIn.callsOf("tessarond_check_update").length === 1, "asked");
      await page.getByRole("tab", { name: "Monitor" }).click();
      assert.equal(await page.getByText("Nueva versión disponible").count(), 0);
      assert.equal(await page.evaluate(() => localStorage.getItem("tessarond-update-dismiss-0.2.0")), "1");
    } finally {
      await context.close();
    }
  });
});
