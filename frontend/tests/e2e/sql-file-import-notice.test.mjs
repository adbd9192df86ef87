import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { StandIn, eventually, useBrowser } from "./harness.mjs";
import { threeEngines } from "./fixtures.mjs";

const app = useBrowser();

const NOTICE =
  "El script terminó con una transacción abierta y se deshizo (ROLLBACK): lo hecho dentro de ella no se guardó " +
  "(en MySQL, las tablas no transaccionales conservan sus cambios). Termina el script con COMMIT para guardarlo.";

describe("import of the SQL file the program was started with", () => {
  test("a run whose open transaction was rolled back is told as an error, not as imported", async () => {
    const standIn = new StandIn({
      connections: threeEngines(),
      handlers: {
        get_startup_sql_file: () => "/datos/volcado.sql",
        read_text_file: () => "BEGIN;\nINSERT INTO t VALUES (1);\n",
        list_databases: ({ connectionId }) => (connectionId === "c-pg" ? ["analytics", "postgres"] : ["shop"]),
        execute_query: () => ({
          columns: [],
          rows: [],
          rows_affected: 1,
          execution_ms: 2,
          is_select: false,
          notice: NOTICE,
        }),
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      const dialog = page.getByRole("dialog", { name: "Abrir archivo SQL" });
      await dialog.getByLabel("Base de datos").selectOption("analytics");
      await dialog.getByRole("button", { name: "Importar en base de datos" }).click();
      const toast = page.locator('[data-toast-type="error"]').filter({ hasText: NOTICE });
      await toast.waitFor();
      assert.equal(await toast.getAttribute("role"), "alert");
      assert.equal(await page.getByTestId("toast-message").filter({ hasText: "Importado" }).count(), 0);
      await eventually(async () => (await dialog.count()) === 0, "dialog closed");
    } finally {
      await context.close();
    }
  });
});
