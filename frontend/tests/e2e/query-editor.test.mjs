import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { NativeError, StandIn, answersReceived, connectionView, editorText, eventually, screenshot, useBrowser } from "./harness.mjs";

const app = useBrowser();

const select = (columns, rows) => ({ columns, rows, rows_affected: 0, execution_ms: 4, is_select: true });

function connections() {
  return [
    connectionView({ id: "c1", name: "Ventas", is_connected: true }),
    connectionView({ id: "c2", name: "Cerrada", is_connected: false }),
    connectionView({ id: "c3", name: "Analítica", db_type: "postgresql", is_connected: true }),
  ];
}

/** An answer the test settles by hand. */
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

async function openEditor(page) {
  await page.getByRole("button", { name: "Query", exact: true }).click();
  await page.locator('[data-testid="sql-editor"][data-ready="true"]').waitFor();
}

/** Replaces the editor's text as a user would: select everything, then type. */
async function typeSql(page, text) {
  await page.locator(".monaco-editor .view-lines").click();
  await page.keyboard.press("Control+a");
  await page.keyboard.insertText(text);
}

const connectionPicker = (page) => page.locator('select[aria-label="Conexión"]');
const runButton = (page) => page.getByRole("button", { name: /^(Ejecutar|Ejecutando)/ });

describe("SQL editor", () => {
  test("Ctrl+Enter runs the selection or the whole text; without a connection nothing runs", async () => {
    const standIn = new StandIn({
      connections: connections(),
      handlers: { execute_query: ({ sql }) => select(["sql"], [[sql]]) },
    });
    const { page, context, errors } = await app.open(standIn);
    try {
      await openEditor(page);
      assert.equal(await editorText(page), "SELECT * FROM ");
      // Only connected entries are offered.
      assert.deepEqual(await connectionPicker(page).locator("option").allInnerTexts(), ["Sin conexión", "Ventas", "Analítica"]);
      assert.equal(await runButton(page).isDisabled(), true);
      await typeSql(page, "SELECT 1;\nSELECT 2");
      // Without a connection Ctrl+Enter does nothing: the calls below are the only ones.
      await page.keyboard.press("Control+Enter");

      await connectionPicker(page).selectOption("c1");
      await page.locator(".monaco-editor .view-lines").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.press("Shift+Home");
      await page.keyboard.press("Control+Enter");
      await eventually(() => standIn.callsOf("execute_query").length === 1, "the selection ran");
      await runButton(page).click();
      await eventually(() => standIn.callsOf("execute_query").length === 2, "the whole text ran");
      assert.deepEqual(standIn.callsOf("execute_query"), [
        { connectionId: "c1", database: null, sql: "SELECT 2", timeoutSec: 30, firstLine: 2 },
        { connectionId: "c1", database: null, sql: "SELECT 1;\nSELECT 2", timeoutSec: 30 },
      ]);
      // The run button runs the whole text even with a selection.
      await page.locator(".monaco-editor .view-lines").click();
      await page.keyboard.press("Control+a");
      await runButton(page).click();
      await eventually(() => standIn.callsOf("execute_query").length === 3, "third run");
      assert.equal(standIn.callsOf("execute_query")[2].sql, "SELECT 1;\nSELECT 2");
      await page.getByTestId("result-count").filter({ hasText: "1 filas" }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("a run shows its progress; Ctrl+Enter runs again meanwhile and the newer answer wins", async () => {
    const answers = [];
    const standIn = new StandIn({
      connections: connections(),
      handlers: {
        execute_query: () => {
          const d = deferred();
          answers.push(d);
          return d.promise;
        },
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      await openEditor(page);
      await connectionPicker(page).selectOption("c1");
      await runButton(page).click();
      await page.getByRole("button", { name: "Ejecutando..." }).waitFor();
      assert.equal(await runButton(page).isDisabled(), true);
      assert.equal(await page.getByTestId("running-dot").count(), 1);
      await page.locator(".monaco-editor .view-lines").click();
      await page.keyboard.press("Control+Enter");
      await eventually(() => answers.length === 2, "a second run while running");
      const before = await page.evaluate(() => window.__TESSAROND_BRIDGE__._settledCount());
      answers[1].resolve(select(["n"], [["nuevo"]]));
      await page.getByRole("button", { name: "Ejecutar" }).waitFor();
      answers[0].resolve(select(["n"], [["viejo"], ["viejo"]]));
      await answersReceived(page, before + 2);
      assert.equal(await page.getByTestId("result-count").innerText(), "1 filas");
      assert.equal(await page.locator('[role="gridcell"]').first().innerText(), "nuevo");
      assert.equal(await page.getByTestId("running-dot").count(), 0);
    } finally {
      await context.close();
    }
  });

  test("the result pane: an error over an older result, changed rows, an empty result", async () => {
    let answer = () => select(["id", "nombre"], [["1", "Ana"]]);
    const standIn = new StandIn({ connections: connections(), handlers: { execute_query: () => answer() } });
    const { page, context } = await app.open(standIn);
    try {
      await openEditor(page);
      await connectionPicker(page).selectOption("c1");
      await runButton(page).click();
      await page.getByTestId("result-count").filter({ hasText: "1 filas" }).waitFor();
      // The editor and the grid's numbers draw the bundled monospace face.
      const faces = await page.evaluate(async () => {
        await document.fonts.ready;
        const line = document.querySelector(".monaco-editor .view-lines");
        const number = [...document.querySelectorAll('[role="gridcell"] span')].find((el) => el.textContent === "1");
        return {
          editor: getComputedStyle(line).fontFamily,
          grid: getComputedStyle(number).fontFamily,
          loaded: document.fonts.check("13px 'JetBrains Mono Variable'"),
          files: performance
            .getEntriesByType("resource")
            .map((e) => e.name)
            .filter((n) => /jetbrains-mono.*\.woff2$/.test(n) && n.startsWith(location.origin + "/assets/")).length,
        };
      });
      assert.match(faces.editor, /^"JetBrains Mono Variable", "JetBrains Mono",/);
      assert.match(faces.grid, /^"JetBrains Mono Variable",/);
      assert.ok(faces.loaded && faces.files >= 1, JSON.stringify(faces));
      await screenshot(page, "editor-result");

      answer = () => {
        throw new NativeError("Table 'shop.nada' doesn't exist");
      };
      await runButton(page).click();
      const alert = page.getByTestId("result-pane").getByRole("alert");
      await alert.waitFor();
      assert.equal(await alert.innerText(), "Error de consulta\nTable 'shop.nada' doesn't exist");
      assert.equal(await page.getByTestId("result-count").count(), 0);
      await screenshot(page, "editor-error");

      answer = () => ({ columns: [], rows: [], rows_affected: 3, execution_ms: 12, is_select: false });
      await runButton(page).click();
      await page.getByText("Consulta ejecutada correctamente").waitFor();
      await page.getByText("3 filas afectadas · 12ms").waitFor();

      answer = () => select(["id"], []);
      await runButton(page).click();
      await page.getByTestId("result-count").filter({ hasText: "0 filas" }).waitFor();
      assert.equal(await page.getByTestId("grid-count").innerText(), "0 × 1");
      // A read-only grid offers no row to create.
      assert.equal(await page.getByText("Sin filas · clic derecho o + Fila para crear").count(), 1);
      assert.equal(await page.getByRole("button", { name: "Fila" }).count(), 0);
    } finally {
      await context.close();
    }
  });

  test("tabs: numbered, closed without being selected, the last one taking over; the empty state", async () => {
    const standIn = new StandIn({ connections: connections() });
    const { page, context } = await app.open(standIn);
    try {
      await page.getByText("Sin consultas abiertas").waitFor();
      await page.getByText("Abre una tabla del sidebar o crea una nueva query").waitFor();
      await page.getByRole("button", { name: "Nueva query" }).click();
      await page.locator('[data-testid="sql-editor"][data-ready="true"]').waitFor();
      await page.getByRole("button", { name: "Nueva query" }).click();
      await page.getByRole("button", { name: "Nueva query" }).click();
      const tabs = page.getByTestId("query-tab");
      assert.deepEqual(await tabs.allInnerTexts(), ["Query 1", "Query 2", "Query 3"]);
      await tabs.nth(0).click();
      assert.equal(await tabs.nth(0).getAttribute("aria-selected"), "true");
      // The close button shows on hover and closes without selecting.
      await tabs.nth(1).hover();
      await page.getByRole("button", { name: "Cerrar Query 2" }).click();
      assert.deepEqual(await tabs.allInnerTexts(), ["Query 1", "Query 3"]);
      assert.equal(await tabs.nth(0).getAttribute("aria-selected"), "true");
      // Closing the active tab activates the last one, not its neighbour.
      await page.getByRole("button", { name: "Nueva query" }).click();
      await tabs.nth(0).click();
      await tabs.nth(0).hover();
      await page.getByRole("button", { name: "Cerrar Query 1" }).click();
      assert.equal(await tabs.nth(1).getAttribute("aria-selected"), "true");
      assert.deepEqual(await tabs.allInnerTexts(), ["Query 3", "Query 3"]);
      const widths = await tabs.evaluateAll((els) => els.map((e) => e.getBoundingClientRect().width));
      assert.ok(widths.every((w) => w >= 100 && w <= 180), String(widths));
    } finally {
      await context.close();
    }
  });

  test("the database picker: shown with names, followed by runs; a failing list hides it", async () => {
    const standIn = new StandIn({
      connections: connections(),
      handlers: {
        list_databases: ({ connectionId }) => {
          if (connectionId === "c3") throw new NativeError("sin permiso");
          return ["app", "shop"];
        },
        execute_query: () => select(["x"], [["1"]]),
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      await openEditor(page);
      const databasePicker = page.locator('select[aria-label="Base de datos"]');
      assert.equal(await databasePicker.count(), 0);
      await connectionPicker(page).selectOption("c1");
      await databasePicker.waitFor();
      assert.deepEqual(await databasePicker.locator("option").allInnerTexts(), ["Base de datos", "app", "shop"]);
      await databasePicker.selectOption("shop");
      await runButton(page).click();
      await eventually(() => standIn.callsOf("execute_query").length === 1, "ran");
      assert.equal(standIn.callsOf("execute_query")[0].database, "shop");
      await connectionPicker(page).selectOption("c3");
      await eventually(async () => (await databasePicker.count()) === 0, "hidden after a failing list");
      await runButton(page).click();
      await eventually(() => standIn.callsOf("execute_query").length === 2, "ran again");
      assert.deepEqual(standIn.callsOf("execute_query")[1], { connectionId: "c3", database: null, sql: "SELECT * FROM ", timeoutSec: 30 });
    } finally {
      await context.close();
    }
  });

  test("the read-only result grid: its menu, and copies with the table name 'table' in MySQL quoting", async () => {
    const standIn = new StandIn({
      connections: connections(),
      handlers: { execute_query: () => select(["id", "nombre"], [["7", "O'Neil"], ["8", null]]) },
    });
    const { page, context } = await app.open(standIn);
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    try {
      await openEditor(page);
      await connectionPicker(page).selectOption("c3");
      await runButton(page).click();
      await page.getByTestId("result-count").filter({ hasText: "2 filas" }).waitFor();
      await page.locator('[role="gridcell"][data-col="1"]').first().click({ button: "right" });
      const items = page.getByRole("menuitem");
      assert.deepEqual((await items.allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim()), [
        "Crear fila Ins",
        "Editar celda",
        "Copiar celda Ctrl+C",
        "Copiar fila",
        "Pegar Ctrl+V",
        "Duplicar fila",
        "Eliminar fila Ctrl+Del",
        "Recargar F5",
      ]);
      const disabled = await items.evaluateAll((els) => els.filter((e) => e.getAttribute("aria-disabled")).map((e) => e.textContent));
      assert.deepEqual(disabled.map((t) => t.replace(/(Ins|Ctrl\+V|Ctrl\+Del|F5)$/, "")), [
        "Crear fila",
        "Editar celda",
        "Pegar",
        "Duplicar fila",
        "Eliminar fila",
        "Recargar",
      ]);
      await page.getByRole("menuitem", { name: "Copiar fila" }).hover();
      await page.getByRole("menuitem", { name: "INSERT (sin PK)" }).click();
      assert.equal(
        await page.evaluate(() => navigator.clipboard.readText()),
        "INSERT INTO `table` (`id`, `nombre`) VALUES ('7', 'O\\'Neil');",
      );
      await page.locator('[role="gridcell"][data-col="1"]').nth(1).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Copiar celda" }).click();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "NULL");
      // No editor opens on a double-click.
      await page.locator('[role="gridcell"][data-col="1"]').first().dblclick();
      assert.equal(await page.locator('[data-testid="data-grid"] input[aria-label^="Editar"]').count(), 0);
    } finally {
      await context.close();
    }
  });
});
