import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { NativeError, StandIn, eventually, screenshot, useBrowser } from "./harness.mjs";
import { threeEngines } from "./fixtures.mjs";

const app = useBrowser();

const toastText = (page, text) => page.getByTestId("toast-message").filter({ hasText: text });
const PATH = "/home/ana/tienda.sql";
const ONE_OTHER = [{ database: "tienda", changes: ["USE", "CREATE DATABASE", "DROP DATABASE"] }];
const TWO_OTHERS = [...ONE_OTHER, { database: "otra", changes: ["USE"] }];
const checked = (others, dropsChosen = null) => ({ size: 2048, modified: 1700000000123456, others, dropsChosen });
const DONE = { statements: 5, rowsAffected: 0, message: "Importado: 5 sentencias, 0 filas afectadas." };

function dumpStandIn(check = checked(ONE_OTHER)) {
  const connections = threeEngines();
  for (const c of connections) c.is_connected = c.id === "c-mysql";
  return new StandIn({
    connections,
    handlers: {
      get_startup_sql_file: () => PATH,
      list_databases: () => ["copia", "tienda"],
      check_sql_import: () => check,
      import_sql_file: () => DONE,
    },
  });
}

async function startImport(page) {
  const offer = page.getByRole("dialog", { name: "Abrir archivo SQL" });
  await offer.getByLabel("Base de datos").selectOption("copia");
  await offer.getByRole("button", { name: "Importar en base de datos" }).click();
  return offer;
}

const importOf = (keepDatabase) => ({
  connectionId: "c-mysql",
  database: "copia",
  path: PATH,
  keepDatabase,
  fileSize: 2048,
  fileModified: 1700000000123456,
});

describe("open-SQL-file dialog: a script that changes other databases", () => {
  test("is asked about before anything runs; cancelling, by button or Escape, runs nothing", async () => {
    const standIn = dumpStandIn();
    const { page, context } = await app.open(standIn);
    try {
      const offer = await startImport(page);
      const question = page.getByRole("alertdialog", {
        name: "El script cambia de base de datos: tienda (USE, CREATE DATABASE, DROP DATABASE).",
      });
      await question.waitFor();
      assert.deepEqual(await question.getByRole("button").allTextContents(), ["Cancelar", "Importar en «copia»", "Ejecutar tal cual"]);
      assert.equal(await question.getByRole("button", { name: "Cancelar" }).evaluate((b) => b === document.activeElement), true);
      assert.deepEqual(standIn.callsOf("check_sql_import"), [{ connectionId: "c-mysql", database: "copia", path: PATH }]);
      assert.deepEqual(standIn.callsOf("read_text_file"), [], "the native side reads the file itself");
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
      assert.deepEqual(standIn.callsOf("import_sql_file"), [], "nothing ran");
      assert.equal(standIn.callsOf("check_sql_import").length, 2);
    } finally {
      await context.close();
    }
  });

  test("«Importar en» the chosen database leaves the other database out; «Ejecutar tal cual» runs the file as written", async () => {
    const standIn = dumpStandIn();
    const { page, context } = await app.open(standIn);
    try {
      const offer = await startImport(page);
      const question = page.getByRole("alertdialog");
      await question.getByRole("button", { name: "Importar en «copia»" }).click();
      await toastText(page, "Importado: 5 sentencias, 0 filas afectadas.").waitFor();
      await eventually(async () => (await offer.count()) === 0, "the offer closed by its success");
      const sent = standIn.callsOf("import_sql_file");
      assert.equal(sent.length, 1);
      const { importId, ...rest } = sent[0];
      assert.equal(typeof importId, "string");
      assert.deepEqual(rest, importOf(true));

      await page.reload();
      await startImport(page);
      await question.getByRole("button", { name: "Ejecutar tal cual" }).click();
      await toastText(page, "Importado: 5 sentencias, 0 filas afectadas.").waitFor();
      const asWritten = { ...standIn.callsOf("import_sql_file").at(-1) };
      delete asWritten.importId;
      assert.deepEqual(asWritten, importOf(false));
    } finally {
      await context.close();
    }
  });

  test("several databases, or a drop of the chosen one, are run only as written or not at all", async () => {
    const cases = [
      [
        checked(TWO_OTHERS),
        [
          "El script trabaja con varias bases de datos: tienda, otra.",
          "El script cambia de base de datos: tienda (USE, CREATE DATABASE, DROP DATABASE).",
          "El script cambia de base de datos: otra (USE).",
        ],
      ],
      [
        checked([], { line: 4, lost: 17 }),
        [
          "El script borra la base de datos «copia» entera (DROP DATABASE, línea 4) y no vuelve a crear 17 de sus triggers, rutinas y eventos: se perderán.",
        ],
      ],
    ];
    for (const [check, lines] of cases) {
      const standIn = dumpStandIn(check);
      const { page, context } = await app.open(standIn);
      try {
        await startImport(page);
        const question = page.getByRole("alertdialog");
        await question.waitFor();
        assert.deepEqual(await question.locator("p").allTextContents(), lines);
        assert.deepEqual(await question.getByRole("button").allTextContents(), ["Cancelar", "Ejecutar tal cual"]);
        await question.getByRole("button", { name: "Cancelar" }).click();
        assert.deepEqual(standIn.callsOf("import_sql_file"), []);
      } finally {
        await context.close();
      }
    }
  });

  test("a script that stays in the chosen database runs at once; a failed check runs nothing", async () => {
    const standIn = dumpStandIn(checked([]));
    const { page, context } = await app.open(standIn);
    try {
      const offer = await startImport(page);
      await toastText(page, "Importado: 5 sentencias, 0 filas afectadas.").waitFor();
      assert.equal(await page.getByRole("alertdialog").count(), 0);
      assert.equal(standIn.callsOf("import_sql_file").length, 1);

      await page.reload();
      standIn.handlers.check_sql_import = () => {
        throw new NativeError("Conexión no encontrada");
      };
      await startImport(page);
      await toastText(page, "Conexión no encontrada").waitFor();
      assert.equal(await offer.isVisible(), true);
      assert.equal(standIn.callsOf("import_sql_file").length, 1, "nothing more ran");
    } finally {
      await context.close();
    }
  });
});
