import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { NativeError, StandIn, eventually, screenshot, useBrowser } from "./harness.mjs";
import { cloudData, openCloud, plan, signedIn, toastText, toastType } from "./cloud-fixtures.mjs";

const app = useBrowser();

const databases = [
  { id: 7, name: "Ventas", db_type: "mysql", is_active: true, created_at: null },
  { id: "legacy-1", name: null, db_type: "PG", is_active: true, created_at: null },
];

describe("service screen", () => {
  test("the chosen sub-tab survives a reload; an unknown one opens the account", async () => {
    const standIn = new StandIn({ handlers: signedIn() });
    const { page, context } = await app.open(standIn, { storage: { "tessarond-sub-view": "nada" } });
    try {
      await openCloud(page);
      assert.equal(await page.getByTestId("cloud-content").getAttribute("data-sub-view"), "cuenta");
      await page.locator('[role="tab"][data-sub-view="activity"]').click();
      await page.reload();
      await openCloud(page);
      assert.equal(await page.getByTestId("cloud-content").getAttribute("data-sub-view"), "activity");
      assert.equal(await page.getByTestId("user-badge-name").innerText(), "Ana María López");
      assert.equal(await page.getByTestId("user-badge-initials").innerText(), "AM");
    } finally {
      await context.close();
    }
  });

  test("plan card and the limit of new databases; the rows of the list", async () => {
    let data = cloudData({ databases });
    const standIn = new StandIn({ handlers: { ...signedIn(), tessarond_load_data: () => data } });
    const { page, context } = await app.open(standIn);
    try {
      await openCloud(page, "databases");
      await page.getByTestId("database-row").first().waitFor();
      await screenshot(page, "cloud-databases");
      const rows = page.getByTestId("database-row");
      assert.deepEqual((await rows.allInnerTexts()).map((t) => t.replace(/\n+/g, "\n")), ["Ventas\nMySQL\nImportar", "Sin nombre\nPostgreSQL · principal\nImportar"]);
      const newBase = page.getByRole("button", { name: "Nueva base" });

      const cases = [
        [plan(), "Pro · 1 de 3 bases\nPuedes registrar otra base desde el launcher.", true, false],
        [plan({ can_add_more: false, current_count: 3, plan_name: null }), "Tu plan · 3 de 3 bases\nHas alcanzado el límite de tu plan (3 bases).\nVer planes", false, true],
        [plan({ has_active_plan: false, can_add_more: true }), "Pro · 1 de 3 bases\nActiva un plan para backups automáticos en la nube y bases cifradas en Tessarond.\nVer planes", true, true],
        [null, null, true, false],
      ];
      for (const [p, card, enabled] of cases) {
        data = cloudData({ databases, plan: p });
        const before = standIn.callsOf("tessarond_load_data").length;
        await page.getByTestId("cloud-content").getByRole("button", { name: "Actualizar" }).click();
        await eventually(() => standIn.callsOf("tessarond_load_data").length === before + 1, "reload");
        await rows.first().waitFor();
        if (card === null) assert.equal(await page.getByTestId("plan-card").count(), 0);
        else await eventually(async () => (await page.getByTestId("plan-card").innerText()).replace(/\n+/g, "\n") === card, `card ${card}`);
        assert.equal(await newBase.isEnabled(), enabled);
        assert.equal(await newBase.getAttribute("title"), enabled ? "Registrar nueva base" : "Límite del plan alcanzado");
      }
    } finally {
      await context.close();
    }
  });

  test("emergency backup: success reloads 3 s later, a cooldown is information, other refusals errors", async () => {
    const answers = [
      () => "",
      () => {
        throw new NativeError("Ya has solicitado un backup de emergencia en las últimas 6 horas. Debes esperar antes de poder solicitar otro.");
      },
      () => {
        throw new NativeError("Error 500: Mantenimiento");
      },
    ];
    const standIn = new StandIn({
      handlers: { ...signedIn(cloudData({ databases })), tessarond_emergency_backup: () => answers.shift()() },
    });
    const { page, context } = await app.open(standIn, { clock: true });
    try {
      await openCloud(page, "databases");
      const first = page.getByTestId("database-row").first();
      await first.waitFor();
      const ask = async (before = async () => {}) => {
        await first.hover();
        await first.getByRole("button", { name: "Backup emergencia" }).click();
        await page.getByRole("alertdialog").getByText("Se solicitará un backup inmediato de esta base de datos.").waitFor();
        await before();
        await page.getByRole("button", { name: "Solicitar" }).click();
      };
      // The page's time stands still from the request on, so that the test's
      // own steps, however slow, spend none of the 3 s.
      await ask(async () => page.clock.pauseAt(await page.evaluate(() => Date.now() + 1)));
      assert.equal(await toastType(page, "Backup de emergencia solicitado"), "success");
      assert.deepEqual(standIn.callsOf("tessarond_emergency_backup"), [{ databaseId: "7" }]);
      const loads = standIn.callsOf("tessarond_load_data").length;
      await page.clock.runFor(2900);
      assert.equal(standIn.callsOf("tessarond_load_data").length, loads);
      await page.clock.runFor(200);
      await eventually(() => standIn.callsOf("tessarond_load_data").length === loads + 1, "reload after 3 s");
      await page.clock.resume();

      await ask();
      assert.equal(
        await toastType(page, "Ya has solicitado un backup de emergencia en las últimas 6 horas. Debes esperar 6 horas entre solicitudes."),
        "info",
      );
      await ask();
      assert.equal(await toastType(page, "Mantenimiento"), "error");
    } finally {
      await context.close();
    }
  });

  test("Importar saves the engine the badge shows, under the service's name", async () => {
    const imported = [
      { id: "7", name: "Ventas", db_type: "postgres", host: "pg.example", port: 5433, user: "ro", password: "x", database: null },
      { id: "7", name: "Ventas", db_type: "sqlite", host: "h", port: 3306, user: "u", password: "p", database: "main" },
    ];
    const standIn = new StandIn({
      handlers: {
        ...signedIn(cloudData({ databases })),
        tessarond_import_database: () => imported.shift() ?? (() => { throw new NativeError("La base de datos no tiene credenciales completas en Tessarond."); })(),
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      await openCloud(page, "databases");
      const importButton = page.getByTestId("database-row").first().getByRole("button", { name: "Importar" });
      for (let i = 0; i < 2; i++) {
        await importButton.click();
        await eventually(() => standIn.callsOf("save_connection").length === i + 1, "saved");
      }
      await toastText(page, '"Ventas" importada con credenciales correctas').first().waitFor();
      const [pg, other] = standIn.callsOf("save_connection").map((c) => c.input);
      assert.deepEqual(pg, { name: "[TS] Ventas", host: "pg.example", port: 5433, user: "ro", password: "x", db_type: "postgresql", color: "green" });
      assert.equal(other.db_type, "mysql");
      assert.equal(other.database, "main");
      await importButton.click();
      assert.equal(await toastType(page, "La base de datos no tiene credenciales completas en Tessarond."), "error");
      assert.equal(standIn.callsOf("save_connection").length, 2);
      assert.deepEqual(standIn.callsOf("tessarond_import_database").at(-1), { databaseId: "7" });
    } finally {
      await context.close();
    }
  });

  test("without access: the plan invitation, or the way to sign in; a failed refresh turns to it", async () => {
    let fail = false;
    const standIn = new StandIn({
      handlers: {
        ...signedIn(cloudData({ databases })),
        tessarond_load_data: () => {
          if (fail) throw new NativeError("Backups API returned status 500");
          return cloudData({ databases });
        },
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      await openCloud(page, "databases");
      await page.getByTestId("database-row").first().waitFor();
      fail = true;
      await page.getByTestId("cloud-content").getByRole("button", { name: "Actualizar" }).click();
      await page.getByText("Activa tu plan Tessarond").waitFor();
      await page.getByTestId("plan-promotion").waitFor();
      await page.locator('[role="tab"][data-sub-view="config"]').click();
      assert.equal(await page.getByTestId("account-state").getAttribute("data-access"), "false");
      await screenshot(page, "cloud-config-no-access");

      await page.getByRole("button", { name: "Cuenta Tessarond" }).click();
      await page.getByRole("button", { name: "Cerrar sesión de Tessarond" }).click();
      await page.locator('[role="tab"][data-sub-view="databases"]').click();
      await page.getByText("Inicia sesión en Tessarond").waitFor();
      await page.getByText("Ve a la pestaña Cuenta e inicia sesión con tu email de Tessarond.").waitFor();
      assert.equal(await page.getByTestId("plan-promotion").count(), 0);
      assert.ok(standIn.callsOf("tessarond_logout").length === 1);
    } finally {
      await context.close();
    }
  });
});
