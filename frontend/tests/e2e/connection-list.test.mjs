import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { NativeError, StandIn, connectionView, eventually, useBrowser } from "./harness.mjs";
import { threeEngines } from "./fixtures.mjs";

const app = useBrowser();

const row = (page, id) => page.locator(`[data-connection-id="${id}"] [data-testid="connection-row"]`);
const item = (page, id) => page.locator(`[data-connection-id="${id}"]`);
const toastText = (page, text) => page.getByTestId("toast-message").filter({ hasText: text });
const menuItem = (page, name) => page.getByRole("menuitem", { name, exact: true });

describe("connection list", () => {
  test("connect with a default database, open SQLite's main, disconnect from the menu", async () => {
    const standIn = new StandIn({ connections: threeEngines() });
    const { page, context } = await app.open(standIn);
    try {
      await row(page, "c-mysql").click();
      await toastText(page, "Conectado a Ventas MySQL").waitFor();
      await page.locator('[data-screen="DatabaseOverviewScreen"]').waitFor();
      // Only the default database is listed, expanded, with its tables loaded.
      await item(page, "c-mysql").locator('[data-table="clientes"]').waitFor();
      assert.deepEqual(await item(page, "c-mysql").locator("[data-database]").allInnerTexts(), ["shop"]);
      assert.deepEqual(standIn.callsOf("list_databases"), []);
      assert.deepEqual(standIn.callsOf("list_tables").at(-1), { connectionId: "c-mysql", database: "shop" });
      assert.equal(await row(page, "c-mysql").getByTestId("connection-status").getAttribute("data-connected"), "true");

      await row(page, "c-sqlite").click();
      await toastText(page, "Conectado a Tienda local").waitFor();
      await item(page, "c-sqlite").locator('[data-database="main"]').waitFor();
      assert.equal(await page.locator('[data-screen="DatabaseOverviewScreen"] h1').innerText(), "main");

      // Clicking an open row collapses it; the subtree comes back with a second click.
      await row(page, "c-mysql").click();
      await eventually(async () => (await item(page, "c-mysql").locator("[data-database]").count()) === 0, "collapsed");
      await row(page, "c-mysql").click();
      await item(page, "c-mysql").locator('[data-database="shop"]').waitFor();

      await row(page, "c-mysql").click({ button: "right" });
      const names = await page.getByRole("menuitem").allInnerTexts();
      assert.deepEqual(names.map((n) => n.trim()), ["Desconectar", "Editar conexión", "Eliminar conexión"]);
      await menuItem(page, "Desconectar").click();
      await toastText(page, "Desconectado de Ventas MySQL").waitFor();
      assert.equal(await page.getByRole("menu").count(), 0);
      await eventually(
        async () => (await row(page, "c-mysql").getByTestId("connection-status").getAttribute("data-connected")) === "false",
        "disconnected",
      );
      // Disconnected rows draw no subtree.
      assert.equal(await item(page, "c-mysql").locator("[data-database]").count(), 0);
    } finally {
      await context.close();
    }
  });

  test("no default database: the row loads its databases; from the menu it stays collapsed", async () => {
    const connections = [
      connectionView({ id: "a", name: "Sin base", database: "  " }),
      connectionView({ id: "b", name: "Otra sin base", database: null }),
    ];
    const standIn = new StandIn({ connections });
    const { page, context } = await app.open(standIn);
    try {
      await row(page, "a").click();
      await item(page, "a").locator('[data-database="app"]').waitFor();
      assert.deepEqual(await item(page, "a").locator("[data-database]").allInnerTexts(), ["app", "shop"]);
      assert.equal(await page.locator('[data-screen="EditorArea"]').count(), 1, "no database screen opens");

      await row(page, "b").click({ button: "right" });
      await menuItem(page, "Conectar").click();
      await toastText(page, "Conectado a Otra sin base").waitFor();
      await eventually(() => standIn.callsOf("list_databases").length === 2, "databases loaded");
      assert.equal(await item(page, "b").getAttribute("aria-expanded"), "false");
      await row(page, "b").click();
      await item(page, "b").locator('[data-database="shop"]').waitFor();
      assert.equal(standIn.callsOf("list_databases").length, 2, "already loaded lists are not asked again");
    } finally {
      await context.close();
    }
  });

  test("the filter finds loaded tables and lists a disconnected row only by its name", async () => {
    const connections = [
      connectionView({ id: "a", name: "Principal", database: null, is_connected: true }),
      connectionView({ id: "b", name: "Archivo pedidos", database: null }),
      connectionView({ id: "c", name: "Reservas", database: null }),
    ];
    const standIn = new StandIn({
      connections,
      handlers: {
        list_databases: () => ["ventas", "rrhh"],
        list_tables: ({ database }) => (database === "ventas" ? ["pedidos", "lineas"] : ["empleados"]),
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      // Load what the filter may search: the databases of "a" and the tables of both.
      await row(page, "a").click();
      await item(page, "a").locator('[data-database="ventas"]').click();
      await item(page, "a").locator('[data-table="pedidos"]').waitFor();
      await item(page, "a").locator('[data-database="rrhh"]').click();
      await item(page, "a").locator('[data-table="empleados"]').waitFor();
      await item(page, "a").locator('[data-database="ventas"]').click();
      await row(page, "a").click();
      await eventually(async () => (await item(page, "a").locator("[data-database]").count()) === 0, "collapsed");

      const filter = page.getByPlaceholder("Filtrar conexiones, bases o tablas…");
      await filter.fill("  PEDI ");
      await item(page, "a").locator('[data-table="pedidos"]').waitFor();
      const listed = await page.locator("[data-connection-id]").evaluateAll((els) => els.map((e) => e.dataset.connectionId));
      assert.deepEqual(listed, ["a", "b"]);
      assert.deepEqual(await item(page, "a").locator("[data-database]").allInnerTexts(), ["ventas"]);
      assert.deepEqual(await item(page, "a").locator("[data-table]").allInnerTexts(), ["pedidos"]);
      const calls = standIn.calls.length;

      await filter.fill("nada de esto");
      await page.getByText("Sin conexiones guardadas").waitFor();
      // Clearing the filter keeps what it opened.
      await filter.fill("");
      await item(page, "a").locator('[data-table="lineas"]').waitFor();
      assert.equal(standIn.calls.length, calls, "the filter fetches nothing");
    } finally {
      await context.close();
    }
  });

  test("deleting asks first; a confirmed delete removes the row, a failed one shows its text", async () => {
    let failDelete = false;
    const standIn = new StandIn({ connections: threeEngines() });
    const realDelete = standIn.handlers.delete_connection;
    standIn.handlers.delete_connection = (args, s) => {
      if (failDelete) throw new NativeError("No se pudo guardar connections.json: disco lleno");
      return realDelete(args, s);
    };
    const { page, context } = await app.open(standIn);
    try {
      await row(page, "c-pg").click({ button: "right" });
      await menuItem(page, "Eliminar conexión").click();
      const confirm = page.getByRole("alertdialog", { name: "Eliminar conexión" });
      await confirm.waitFor();
      assert.match(
        await confirm.innerText(),
        /Se eliminará la conexión "Analítica PG" de Tessarond SQL\. Esto no afecta a la base de datos remota\./,
      );
      await confirm.getByRole("button", { name: "Cancelar" }).click();
      assert.equal(standIn.callsOf("delete_connection").length, 0);

      await row(page, "c-pg").click({ button: "right" });
      await menuItem(page, "Eliminar conexión").click();
      await confirm.getByRole("button", { name: "Eliminar" }).click();
      await toastText(page, "Conexión eliminada").waitFor();
      await eventually(async () => (await item(page, "c-pg").count()) === 0, "row removed");

      // The caret starts on "Cancelar": Enter pressed by habit deletes nothing.
      await row(page, "c-sqlite").click({ button: "right" });
      await menuItem(page, "Eliminar conexión").click();
      await confirm.waitFor();
      await page.keyboard.press("Enter");
      await eventually(async () => (await confirm.count()) === 0, "answered");
      assert.equal(standIn.callsOf("delete_connection").length, 1);

      failDelete = true;
      await row(page, "c-sqlite").click({ button: "right" });
      await menuItem(page, "Eliminar conexión").click();
      await confirm.getByRole("button", { name: "Eliminar" }).click();
      await toastText(page, "No se pudo guardar connections.json: disco lleno").waitFor();
      assert.equal(await item(page, "c-sqlite").count(), 1);
    } finally {
      await context.close();
    }
  });

  test("a menu opened near the bottom edge stays 8 px inside the window", async () => {
    const connections = Array.from({ length: 14 }, (_, i) => connectionView({ id: `k${i}`, name: `Servidor ${i}` }));
    const standIn = new StandIn({ connections });
    const { page, context } = await app.open(standIn, { viewport: { width: 1100, height: 520 } });
    try {
      const last = row(page, "k13");
      await last.scrollIntoViewIfNeeded();
      const box = await last.boundingBox();
      await page.mouse.click(box.x + 40, box.y + box.height / 2, { button: "right" });
      const menu = page.getByRole("menu");
      await menu.waitFor();
      await eventually(async () => {
        const m = await menu.boundingBox();
        return Math.abs(m.y + m.height - (520 - 8)) < 1 && Math.abs(m.x - (box.x + 40)) < 1;
      }, "menu clamped to the bottom edge");
      await page.keyboard.press("Escape");
      await eventually(async () => (await menu.count()) === 0, "closed by Escape");
    } finally {
      await context.close();
    }
  });

  test("a failed connection shows the native text; an event from elsewhere reloads the list", async () => {
    const standIn = new StandIn({
      connections: threeEngines(),
      handlers: {
        connect_db: () => {
          throw new NativeError("Can't connect to MySQL server on '127.0.0.1' (111)");
        },
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      await row(page, "c-mysql").click();
      await toastText(page, "Can't connect to MySQL server on '127.0.0.1' (111)").waitFor();
      assert.equal(await page.locator('[data-toast-type="error"]').count(), 1);

      standIn.connections.push(connectionView({ id: "new", name: "Desde otra pantalla" }));
      await standIn.emit("tessarond://connections-changed");
      await row(page, "new").waitFor();
      // One listener only, even under the page's development double effects.
      assert.equal(await page.evaluate(() => window.__TESSAROND_BRIDGE__._listenerCount("tessarond://connections-changed")), 1);
    } finally {
      await context.close();
    }
  });
});
