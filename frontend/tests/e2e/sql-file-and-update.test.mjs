import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { NativeError, StandIn, editorText, eventually, screenshot, useBrowser } from "./harness.mjs";
import { threeEngines } from "./fixtures.mjs";

const app = useBrowser();

const toastText = (page, text) => page.getByTestId("toast-message").filter({ hasText: text });
const SCRIPT = "\uFEFF-- carga\nINSERT INTO t VALUES (1);\nSELECT * FROM t;";
const ALL_OFFERED = ["Sin conexión", "Ventas MySQL", "Analítica PG", "Tienda local"];
const PATH = "C:\\datos\\Ventas.SQL";
const IMPORTED = { statements: 2, rowsAffected: 1, message: "Importado: 2 sentencias, 1 filas afectadas." };
const PROGRESS = "tessarond://sql-import-progress";

/** The import calls sent, without the id each run makes for itself. */
const importsOf = (standIn) =>
  standIn.callsOf("import_sql_file").map((args) => Object.fromEntries(Object.entries(args).filter(([key]) => key !== "importId")));
const importOf = (connectionId, database) => ({
  connectionId,
  database,
  path: PATH,
  keepDatabase: false,
  fileSize: 120,
  fileModified: 1700000000000000,
});

function sqlFileStandIn(extra = {}) {
  return new StandIn({
    connections: threeEngines(),
    handlers: {
      get_startup_sql_file: () => PATH,
      read_text_file: () => SCRIPT,
      list_databases: ({ connectionId }) => (connectionId === "c-pg" ? ["analytics", "postgres"] : ["shop"]),
      import_sql_file: () => IMPORTED,
      ...extra,
    },
  });
}

describe("open-SQL-file dialog", () => {
  test("import into a database of an open connection, by the file's path", async () => {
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
      await toastText(page, "Importado: 2 sentencias, 1 filas afectadas.").waitFor();
      await eventually(async () => (await dialog.count()) === 0, "dialog closed");
      assert.deepEqual(standIn.callsOf("read_text_file"), [], "the native side reads the file itself");
      assert.deepEqual(standIn.callsOf("check_sql_import"), [{ connectionId: "c-pg", database: "analytics", path: PATH }]);
      assert.deepEqual(importsOf(standIn), [importOf("c-pg", "analytics")]);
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
      import_sql_file: () => {
        throw new NativeError('Error en la sentencia 1 (línea 2): ERROR: relation "t" does not exist\nNo se ejecutó ninguna.');
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      const dialog = page.getByRole("dialog", { name: "Abrir archivo SQL" });
      await dialog.getByLabel("Base de datos").selectOption("postgres");
      await dialog.getByRole("button", { name: "Importar en base de datos" }).click();
      await toastText(page, 'Error en la sentencia 1 (línea 2): ERROR: relation "t" does not exist').waitFor();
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
      await toastText(page, "Importado: 2 sentencias, 1 filas afectadas.").waitFor();
      assert.deepEqual(importsOf(standIn), [importOf("c-sqlite", "main")]);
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
      await toastText(page, "Importado: 2 sentencias, 1 filas afectadas.").waitFor();
      await eventually(async () => (await dialog.count()) === 0, "closed by its answer");
      assert.deepEqual(importsOf(standIn), [importOf("c-mysql", "shop")]);
    } finally {
      await context.close();
    }
  });

  test("a running import shows its progress and «Detener»; no second import starts meanwhile", async () => {
    const runs = [];
    const standIn = sqlFileStandIn({
      import_sql_file: (args) => new Promise((resolve, reject) => runs.push({ args, resolve, reject })),
      stop_sql_import: () => null,
    });
    const { page, context } = await app.open(standIn);
    try {
      const dialog = page.getByRole("dialog", { name: "Abrir archivo SQL" });
      const importButton = dialog.getByRole("button", { name: "Importar en base de datos" });
      await dialog.getByLabel("Base de datos").selectOption("analytics");
      await importButton.click();
      await eventually(() => runs.length === 1, "import sent");
      const { importId } = runs[0].args;
      const status = dialog.getByRole("status");
      await status.waitFor();
      assert.equal(await status.textContent(), "Leído 0 B de 120 B · 0 sentencias ejecutadas");
      await standIn.emit(PROGRESS, { importId: "otra", bytesRead: 1, totalBytes: 1, statements: 9 });
      await standIn.emit(PROGRESS, { importId, bytesRead: 60, totalBytes: 120, statements: 1 });
      await eventually(async () => (await status.textContent()) === "Leído 60 B de 120 B · 1 sentencia ejecutada", "progress shown");
      assert.equal(await importButton.isDisabled(), true, "the import runs");
      await screenshot(page, "open-sql-file-progress");

      await dialog.getByRole("button", { name: "Detener" }).click();
      await eventually(() => standIn.callsOf("stop_sql_import").length === 1, "stop sent");
      assert.deepEqual(standIn.callsOf("stop_sql_import"), [{ importId }]);
      runs[0].reject(new NativeError("Importación detenida en la sentencia 2 (línea 3). La anterior se ejecutó."));
      await toastText(page, "Importación detenida en la sentencia 2 (línea 3). La anterior se ejecutó.").waitFor();
      assert.equal(await dialog.isVisible(), true, "the offer stays");
      await eventually(async () => (await status.count()) === 0, "progress gone");
      await eventually(async () => !(await importButton.isDisabled()), "import offered again");

      await importButton.click();
      await eventually(() => runs.length === 2, "the retry sent");
      assert.notEqual(runs[1].args.importId, importId, "each run has an id of its own");
      runs[1].resolve(IMPORTED);
      await toastText(page, "Importado: 2 sentencias, 1 filas afectadas.").waitFor();
      await eventually(async () => (await dialog.count()) === 0, "a success closes the offer");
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
