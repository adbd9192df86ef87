import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { NativeError, StandIn, connectionView, eventually, screenshot, useBrowser } from "./harness.mjs";
import { SIGNED_IN, START, candidate, cloudData, codeDigits, openCloud, paste, toastText } from "./cloud-fixtures.mjs";

const app = useBrowser();

/** A service whose session exists once a confirmation succeeded. */
function signInService(handlers = {}) {
  let session = null;
  return new StandIn({
    handlers: {
      tessarond_get_session: () => session,
      tessarond_desktop_initiate: () => START,
      tessarond_desktop_poll: () => "pending",
      tessarond_load_data: () => cloudData(),
      tessarond_logout: () => {
        session = null;
        return null;
      },
      ...handlers,
      tessarond_desktop_confirm: async (args, s) => {
        const answer = await (handlers.tessarond_desktop_confirm ?? (() => []))(args, s);
        session = SIGNED_IN;
        return answer;
      },
    },
  });
}

async function typeCredentials(page) {
  await page.getByPlaceholder("tu@email.com").fill("ana@example.com");
  await page.getByPlaceholder("••••••••").fill("clave secreta");
}

describe("sign-in", () => {
  test("an approved poll confirms once with no code; the imports keep their engine; the account shows", async () => {
    const standIn = signInService({
      tessarond_desktop_poll: () => "approved",
      tessarond_desktop_confirm: () => [
        candidate({ id: "a", name: "Ventas", db_type: "postgres", port: 5432 }),
        candidate({ id: "b", name: "Local", db_type: "sqlite" }),
        candidate({ id: "c", name: "Sin base", database: null, db_type: "PG" }),
      ],
    });
    const { page, context, errors } = await app.open(standIn, { clock: true });
    try {
      await openCloud(page);
      await page.getByTestId("sign-in-form").waitFor();
      await screenshot(page, "cloud-sign-in");
      await typeCredentials(page);
      await page.getByPlaceholder("••••••••").press("Enter");
      await page.getByText("Verificación del dispositivo").waitFor();
      assert.deepEqual(standIn.callsOf("tessarond_desktop_initiate"), [{ email: "ana@example.com", password: "clave secreta" }]);
      await screenshot(page, "cloud-verification-code");

      await page.clock.runFor(3000);
      await toastText(page, "3 conexiones importadas correctamente").waitFor();
      await page.clock.runFor(2000);
      await toastText(page, "Bases de datos importadas").waitFor();
      await page.clock.runFor(9000);
      assert.equal(standIn.callsOf("tessarond_desktop_poll").length, 1);
      const confirms = standIn.callsOf("tessarond_desktop_confirm");
      assert.equal(confirms.length, 1);
      assert.deepEqual(confirms[0], {
        verificationId: "ver-1",
        code: "",
        email: "ana@example.com",
        password: "clave secreta",
        userId: "u-42",
        userEmail: "ana@example.com",
        userName: "Ana María López",
        userAvatar: null,
        discordAvatar: null,
        discordLinked: false,
      });
      const saved = standIn.callsOf("save_connection").map(({ input }) => [input.name, input.db_type, input.database, input.color]);
      assert.deepEqual(saved, [
        ["[TS] Ventas", "postgresql", "a", "green"],
        ["[TS] Local", "mysql", "b", "green"],
        ["[TS] Sin base", "postgresql", "", "green"],
      ]);
      await page.getByTestId("account-card").waitFor();
      assert.equal(await page.getByTestId("account-name").innerText(), "Ana María López");
      assert.equal(await page.getByTestId("account-menu-name").innerText(), "Ana");
      await page.locator('[data-connection-id] [data-testid="connection-row"]').filter({ hasText: "[TS] Ventas" }).waitFor();
      await screenshot(page, "cloud-account-card");

      await page.getByRole("button", { name: "Cuenta Tessarond" }).click();
      await screenshot(page, "cloud-account-menu");
      await page.getByRole("button", { name: "Cuenta Tessarond" }).click();

      // A new import asks for the password and signs in again with the account's address.
      await page.getByRole("button", { name: /Importar bases de datos/ }).click();
      await page.getByText("Contraseña de ana@example.com para importar de nuevo.").waitFor();
      await page.getByRole("dialog").locator('input[type="password"]').fill("otra clave");
      await page.getByRole("dialog").locator('input[type="password"]').press("Enter");
      await page.getByText("Verificación del dispositivo").waitFor();
      assert.deepEqual(standIn.callsOf("tessarond_desktop_initiate").at(-1), { email: "ana@example.com", password: "otra clave" });
      await page.getByRole("dialog").getByRole("button", { name: "Cerrar" }).click();

      await page.getByRole("button", { name: "Cerrar sesión", exact: true }).click();
      await toastText(page, "Sesión cerrada").waitFor();
      await page.getByTestId("sign-in-form").waitFor();
      assert.equal(await page.getByTestId("account-menu").count(), 0);
      assert.equal(standIn.callsOf("tessarond_logout").length, 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("code boxes: a paste of eight digits fills six, five fill nothing; pending keeps them; an error retries", async () => {
    let answers = [new NativeError("__PENDING__"), new NativeError("Código incorrecto o expirado")];
    const standIn = signInService({
      tessarond_desktop_confirm: () => {
        const next = answers.shift();
        if (next) throw next;
        return [];
      },
    });
    const { page, context } = await app.open(standIn, { clock: true });
    try {
      await openCloud(page);
      await typeCredentials(page);
      await page.getByRole("button", { name: "Continuar" }).click();
      const boxes = page.getByTestId("code-boxes").locator("input");
      await boxes.first().waitFor();
      const verify = page.getByRole("button", { name: "Verificar código" });

      await paste(boxes.nth(2), "12345");
      assert.deepEqual(await codeDigits(page), ["", "", "", "", "", ""]);
      assert.equal(await verify.isDisabled(), true);
      await paste(boxes.nth(2), "código: 1234-5678");
      assert.deepEqual(await codeDigits(page), ["1", "2", "3", "4", "5", "6"]);
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Dígito 6");

      await verify.click();
      await eventually(() => standIn.callsOf("tessarond_desktop_confirm").length === 1, "first confirmation");
      await page.getByTestId("code-boxes").waitFor();
      assert.equal(standIn.callsOf("tessarond_desktop_confirm")[0].code, "123456");
      assert.deepEqual(await codeDigits(page), ["1", "2", "3", "4", "5", "6"], "pending keeps the digits");
      // Polling runs again after a pending answer.
      await page.clock.runFor(3000);
      await eventually(() => standIn.callsOf("tessarond_desktop_poll").length >= 1, "poll");

      await verify.click();
      await page.getByText("Error de verificación").waitFor();
      assert.equal(await page.getByTestId("verification-error").innerText(), "Código incorrecto o expirado");
      await screenshot(page, "cloud-verification-error");
      await page.getByRole("button", { name: "Intentar de nuevo" }).click();
      assert.deepEqual(await codeDigits(page), ["", "", "", "", "", ""]);

      await boxes.nth(0).pressSequentially("987654");
      assert.deepEqual(await codeDigits(page), ["9", "8", "7", "6", "5", "4"]);
      // A box keeps the digit typed last, wherever the caret stood; letters are dropped.
      await boxes.nth(5).press("End");
      await boxes.nth(5).press("3");
      await boxes.nth(5).press("Home");
      await boxes.nth(5).press("2");
      await boxes.nth(5).press("x");
      assert.deepEqual(await codeDigits(page), ["9", "8", "7", "6", "5", "2"]);
      await verify.click();
      // Nothing to import: one toast says so, and none counts or announces imports.
      await toastText(page, "Sesión iniciada; no había bases de datos que importar").waitFor();
      await page.getByText("¡Listo! Dispositivo verificado").waitFor();
      assert.equal(await page.getByText("Las conexiones ya aparecen en el sidebar").count(), 0);
      await page.clock.runFor(2000);
      await eventually(async () => (await page.getByText("¡Listo! Dispositivo verificado").count()) === 0, "dialog closed");
      const toasts = await page.getByTestId("toast-message").allTextContents();
      assert.ok(!toasts.some((t) => t.includes("importadas")), toasts.join(" | "));
    } finally {
      await context.close();
    }
  });

  test("duplicates: skip, replace in place with the saved settings, add as new", async () => {
    const saved = [
      connectionView({ id: "old", name: "Mi ventas", host: "db.example", user: "app", database: "ventas", mysql_client_lib: "libmysql", pg_ssl_mode: "require" }),
      connectionView({ id: "old2", name: "Mi ventas 2", host: "db.example", user: "app", database: "ventas" }),
      connectionView({ id: "crm", name: "CRM", host: "db.example", user: "app", database: "crm" }),
    ];
    saved[0].favorite = true;
    const standIn = signInService({
      tessarond_desktop_poll: () => "approved",
      tessarond_desktop_confirm: () => [
        candidate({ id: "ventas", name: "Ventas" }),
        candidate({ id: "nueva", name: "Nueva" }),
        candidate({ id: "crm", name: "CRM nube" }),
      ],
    });
    standIn.connections = saved;
    const { page, context } = await app.open(standIn, { clock: true });
    try {
      await openCloud(page);
      await typeCredentials(page);
      await page.getByRole("button", { name: "Continuar" }).click();
      await page.getByText("Verificación del dispositivo").waitFor();
      await page.clock.runFor(3000);
      await page.getByText("2 conexiones ya existen").waitFor();
      await page.getByLabel("Acción para Ventas").selectOption("replace");
      await page.getByLabel("Acción para CRM nube").selectOption("add");
      await screenshot(page, "cloud-duplicates");
      await page.getByRole("button", { name: "Confirmar e importar" }).click();
      await toastText(page, "3 conexiones importadas correctamente").waitFor();
      const inputs = standIn.callsOf("save_connection").map((c) => c.input);
      assert.deepEqual(
        inputs.map((i) => [i.id ?? null, i.name, i.favorite ?? null, i.mysql_client_lib ?? null, i.pg_ssl_mode ?? null]),
        [
          [null, "[TS] Nueva", null, null, null],
          ["old", "[TS] Ventas", true, "libmysql", "require"],
          [null, "[TS] CRM nube (nuevo)", null, null, null],
        ],
      );
      // The replaced connection is rewritten in place: three saved before, two added.
      assert.equal(standIn.connections.find((c) => c.id === "old").name, "[TS] Ventas");
      assert.equal(standIn.connections.length, 5);
    } finally {
      await context.close();
    }
  });

  test("Enter while sending sends nothing more; a refused sign-in shows inline", async () => {
    let release;
    const standIn = signInService({
      tessarond_desktop_initiate: () =>
        new Promise((_, reject) => {
          release = () => reject(new NativeError("Credenciales incorrectas"));
        }),
    });
    const { page, context } = await app.open(standIn);
    try {
      await openCloud(page);
      await typeCredentials(page);
      const password = page.getByPlaceholder("••••••••");
      await password.press("Enter");
      await page.getByRole("button", { name: "Enviando código..." }).waitFor();
      await password.press("Enter");
      await page.getByPlaceholder("tu@email.com").press("Enter");
      assert.equal(standIn.callsOf("tessarond_desktop_initiate").length, 1);
      release();
      await page.getByTestId("sign-in-error").waitFor();
      assert.equal(await page.getByTestId("sign-in-error").innerText(), "Credenciales incorrectas");
      assert.equal(await page.getByRole("button", { name: "Continuar" }).isEnabled(), true);
    } finally {
      await context.close();
    }
  });

  test("a session without profile: unavailable everywhere, asked again every 30 s", async () => {
    let answer = { available: false, discord_linked: false, has_api_token: false, expires_at: 1893456000 };
    const standIn = new StandIn({ handlers: { tessarond_get_session: () => answer } });
    const { page, context } = await app.open(standIn, { clock: true });
    try {
      await openCloud(page);
      await page.getByTestId("account-card").waitFor();
      assert.equal(await page.getByTestId("account-name").innerText(), "No disponible");
      await page.getByText("No se pudo cargar el perfil desde tessarond.example.").waitFor();
      assert.equal(await page.getByTestId("account-menu-name").innerText(), "—");
      assert.equal(await page.getByTestId("user-badge-initials").innerText(), "ND");
      await page.getByRole("button", { name: "Cuenta Tessarond" }).click();
      assert.equal(await page.getByTestId("account-menu-email").innerText(), "Perfil no disponible");
      const before = standIn.callsOf("tessarond_get_session").length;
      answer = { ...SIGNED_IN, user_email: "" };
      await page.clock.runFor(30_000);
      await eventually(async () => (await page.getByTestId("account-name").innerText()) === "Ana María López", "profile");
      assert.equal(standIn.callsOf("tessarond_get_session").length, before + 1);
      await page.clock.runFor(60_000);
      assert.equal(standIn.callsOf("tessarond_get_session").length, before + 1);
    } finally {
      await context.close();
    }
  });

  test("closing the dialog while it confirms still saves the imports", async () => {
    let finish;
    const standIn = signInService({
      tessarond_desktop_confirm: () =>
        new Promise((resolve) => {
          finish = () => resolve([candidate({ id: "a", name: "Ventas" })]);
        }),
    });
    const { page, context } = await app.open(standIn);
    try {
      await openCloud(page);
      await typeCredentials(page);
      await page.getByRole("button", { name: "Continuar" }).click();
      await paste(page.getByTestId("code-boxes").locator("input").first(), "246810");
      await page.getByRole("button", { name: "Verificar código" }).click();
      await page.getByText("Verificando código y obteniendo bases de datos...").waitFor();
      await page.getByRole("dialog").getByRole("button", { name: "Cerrar" }).click();
      assert.equal(await page.getByText("Verificación del dispositivo").count(), 0);
      finish();
      await toastText(page, "1 conexión importada correctamente").waitFor();
      await toastText(page, "Bases de datos importadas").waitFor();
      assert.deepEqual(standIn.callsOf("save_connection").map((c) => c.input.name), ["[TS] Ventas"]);
      await page.getByTestId("account-card").waitFor();
    } finally {
      await context.close();
    }
  });
});
