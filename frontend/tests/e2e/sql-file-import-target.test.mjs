import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { NativeError, StandIn, eventually, screenshot, useBrowser } from "./harness.mjs";
import { threeEngines } from "./fixtures.mjs";

const app = useBrowser();

const toastText = (page, text) => page.getByTestId("toast-message").filter({ hasText: text });
const DUMP = "DROP DATABASE IF EXISTS `tienda`;\nCREATE DATABASE IF NOT EXISTS `tienda`;\nUSE `tienda`;\nCREATE TABLE t (a INT);\nUSE otra;";
const OTHERS = [
  { database: "tienda", changes: ["USE", "CREATE DATABASE", "DROP DATABASE"] },
  { database: "otra", changes: ["USE"] },
];
const DONE = { columns: [], rows: [], rows_affected: 0, execution_ms: 2, is_select: false };

function dumpStandIn(others = OTHERS) {
  const connections = threeEngines();
  for (const c of connections) c.is_connected = c.id === "c-mysql";
  return new StandIn({
    connections,
    handlers: {
      get_startup_sql_file: () => "/home/ana/tienda.sql",
      read_text_file: () => DUMP,
      list_databases: () => ["copia", "tienda"],
      check_sql_import: () => others,
      execute_query: () => DONE,
    },
  });
}

async function startImport(page) {
  const offer = page.getByRole("dialog", { name: "Abrir archivo SQL" });
  await offer.getByLabel("Base de datos").selectOption("copia");
  await offer.getByRole("button", { name: "Importar en base de datos" }).click();
  return offer;
}

describe("open-SQL-file dialog: a script that changes other databases", () => {
  test("is asked about before anything runs; cancelling, by button or Escape, runs nothing", async () => {
    const standIn = dumpStandIn();
    const { page, context } = await app.open(standIn);
    try {
      const offer = await startImport(page);
      const question = page.getByRole("alertdialog", {
        name: "El script cambia de base de datos: tienda (USE, CREATE DATABASE, DROP DATABASE). El script cambia de base de datos: otra (USE).",
      });
      await question.waitFor();
      assert.deepEqual(await question.locator("p").allTextContents(), [
        "El script cambia de base de datos: tienda (USE, CREATE DATABASE, DROP DATABASE).",
        "El script cambia de base de datos: otra (USE).",
      ]);
      assert.deepEqual(await question.getByRole("button").allTextContents(), ["Cancelar", "Importar en «copia»", "Ejecutar tal cual"]);
      assert.equal(await question.getByRole("button", { name: "Cancelar" }).evaluate((b) => b === document.activeElement), true);
      assert.deepEqual(standIn.callsOf("check_sql_import"), [{ connectionId: "c-mysql", database: "copia", sql: DUMP }]);
      await screenshot(page, "open-sql-file-other-databases");

      await page.keyboard.press("Escape");
      await eventually(async () => (await question.count()) === 0, "the question closed by Escape");
      assert.equal(await offer.isVisible(), true, "the offer stays");
      const importButton = offer.getByRole("button", { name: "Importar en base de datos" });
      await eventually(async () => !(await importButton.isDisabled()), "import offered again");

      await importButton.click();
      await question.getByRole("button", { name: "Cancelar" }).click();
      await eventually(async () => (await question.count()) === 0, "the question closed by Cancelar");
      assert.equal(await offer.isVisible(), true);
      assert.deepEqual(standIn.callsOf("execute_query"), [], "nothing ran");
      assert.equal(standIn.callsOf("check_sql_import").length, 2);
    } finally {
      await context.close();
    }
  });

  test("«Importar en» the chosen database leaves the other databases out; «Ejecutar tal cual» sends the script as before", async () => {
    const standIn = dumpStandIn();
    const { page, context } = await app.open(standIn);
    try {
      const offer = await startImport(page);
      const question = page.getByRole("alertdialog");
      await question.getByRole("button", { name: "Importar en «copia»" }).click();
      await toastText(page, "Importado (0 filas afectadas)").waitFor();
      await eventually(async () => (await offer.count()) === 0, "the offer closed by its success");
      assert.deepEqual(standIn.callsOf("execute_query"), [
        { connectionId: "c-mysql", database: "copia", sql: DUMP, timeoutSec: 30, keepDatabase: true },
      ]);

      await page.reload();
      await startImport(page);
      await question.getByRole("button", { name: "Ejecutar tal cual" }).click();
      await toastText(page, "Importado (0 filas afectadas)").waitFor();
      assert.deepEqual(standIn.callsOf("execute_query").at(-1), { connectionId: "c-mysql", database: "copia", sql: DUMP, timeoutSec: 30 });
    } finally {
      await context.close();
    }
  });

  test("a script that stays in the chosen database runs at once; a failed check runs nothing", async () => {
    const standIn = dumpStandIn([]);
    const { page, context } = await app.open(standIn);
    try {
      const offer = await startImport(page);
      await toastText(page, "Importado (0 filas afectadas)").waitFor();
      assert.equal(await page.getByRole("alertdialog").count(), 0);
      assert.deepEqual(standIn.callsOf("execute_query"), [{ connectionId: "c-mysql", database: "copia", sql: DUMP, timeoutSec: 30 }]);

      await page.reload();
      standIn.handlers.check_sql_import = () => {
        throw new NativeError("Conexión no encontrada");
      };
      await startImport(page);
      await toastText(page, "Conexión no encontrada").waitFor();
      assert.equal(await offer.isVisible(), true);
      assert.equal(standIn.callsOf("execute_query").length, 1, "nothing more ran");
    } finally {
      await context.close();
    }
  });
});
