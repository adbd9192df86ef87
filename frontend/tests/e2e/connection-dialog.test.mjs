import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { NativeError, StandIn, answersReceived, eventually, heldAnswers, screenshot, useBrowser } from "./harness.mjs";
import { threeEngines } from "./fixtures.mjs";

const app = useBrowser();

async function openNewDialog(page) {
  await page.getByRole("button", { name: "Conexión", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Nueva conexión" });
  await dialog.waitFor();
  return dialog;
}

const field = (dialog, name) => dialog.getByLabel(name, { exact: true });

/** A promise the test resolves by hand, to hold a native answer back. */
function gate() {
  let open;
  const promise = new Promise((r) => (open = r));
  return { promise, open };
}

describe("connection dialog", () => {
  test("per-engine defaults, the SQLite file picker and what a switch keeps", async () => {
    const standIn = new StandIn({
      connections: [],
      handlers: { "plugin:dialog|open": () => "/srv/datos/Shop.SQLite3" },
    });
    const { page, context } = await app.open(standIn);
    try {
      const dialog = await openNewDialog(page);
      assert.equal(await dialog.getByRole("button", { name: "MySQL" }).getAttribute("aria-pressed"), "true");
      assert.equal(await field(dialog, "Host").inputValue(), "localhost");
      assert.equal(await field(dialog, "Puerto").inputValue(), "3306");
      assert.equal(await field(dialog, "Usuario").inputValue(), "root");
      // The swatches are named in Spanish; the value saved stays the colour's own name.
      const swatches = await dialog.getByRole("radio").evaluateAll((rs) => rs.map((r) => r.getAttribute("aria-label")));
      assert.deepEqual(swatches, ["azul", "verde", "morado", "naranja", "rojo"]);
      assert.equal(await dialog.getByRole("radio", { name: "azul" }).getAttribute("aria-checked"), "true");
      assert.equal(await field(dialog, "Contraseña").getAttribute("autocomplete"), "off");
      assert.equal(await field(dialog, "Librería cliente").inputValue(), "libmariadb");
      const libs = await field(dialog, "Librería cliente").locator("option").evaluateAll((os) =>
        os.map((o) => [o.textContent, o.disabled]),
      );
      assert.deepEqual(libs, [
        ["MariaDB / MySQL", false],
        ["MySQL (Oracle) (no incluida)", true],
        ["MySQL 6.1 (no incluida)", true],
      ]);
      // Test needs a name and a host.
      const testButton = dialog.getByRole("button", { name: "Test conexión" });
      assert.equal(await testButton.isDisabled(), true);
      await screenshot(page, "connection-dialog");

      await dialog.getByRole("button", { name: "PostgreSQL" }).click();
      assert.equal(await field(dialog, "Puerto").inputValue(), "5432");
      assert.equal(await field(dialog, "Usuario").inputValue(), "postgres");
      assert.equal(await field(dialog, "SSL/TLS").inputValue(), "prefer");

      // A user of one's own survives a switch; a typed port does not.
      await field(dialog, "Usuario").fill("admin");
      await field(dialog, "Puerto").fill("6543");
      await dialog.getByRole("button", { name: "MySQL" }).click();
      assert.equal(await field(dialog, "Usuario").inputValue(), "admin");
      assert.equal(await field(dialog, "Puerto").inputValue(), "3306");
      await field(dialog, "Puerto").fill("");
      assert.equal(await field(dialog, "Puerto").inputValue(), "0");

      await dialog.getByRole("button", { name: "SQLite" }).click();
      assert.equal(await field(dialog, "Host").count(), 0);
      const file = field(dialog, "Archivo SQLite");
      assert.equal(await file.inputValue(), "", "the server's host is no file");
      assert.equal(await file.getAttribute("placeholder"), "Selecciona un archivo .db / .sqlite…");
      await dialog.getByRole("button", { name: "Abrir" }).click();
      await eventually(async () => (await file.inputValue()) === "/srv/datos/Shop.SQLite3", "chosen path");
      assert.deepEqual(standIn.callsOf("plugin:dialog|open"), [
        { multiple: false, filters: [{ name: "SQLite", extensions: ["db", "sqlite", "sqlite3", "db3"] }] },
      ]);
      assert.equal(await field(dialog, "Nombre").inputValue(), "Shop");
      await screenshot(page, "connection-dialog-sqlite");

      // Back to a server engine: the path and "main" stay, as the form had them.
      await dialog.getByRole("button", { name: "PostgreSQL" }).click();
      assert.equal(await field(dialog, "Host").inputValue(), "/srv/datos/Shop.SQLite3");
      assert.equal(await field(dialog, "Base de datos").inputValue(), "main");
      assert.equal(await field(dialog, "Usuario").inputValue(), "postgres");

      // With a name typed first, the chosen file keeps it.
      await dialog.getByRole("button", { name: "SQLite" }).click();
      await field(dialog, "Nombre").fill("Mi tienda");
      await dialog.getByRole("button", { name: "Abrir" }).click();
      await eventually(() => standIn.callsOf("plugin:dialog|open").length === 2, "second pick");
      assert.equal(await field(dialog, "Nombre").inputValue(), "Mi tienda");
    } finally {
      await context.close();
    }
  });

  test("test answers: success text, a several-line failure unchanged, and the SQLite form sent", async () => {
    const pgFailure =
      "ERROR: la autenticación password falló para el usuario «postgres»\nDetalle: conexión rechazada\nSugerencia: revisa pg_hba.conf";
    let answer = () => "OK";
    const standIn = new StandIn({
      connections: [],
      handlers: {
        test_connection: () => answer(),
        "plugin:dialog|open": () => "  /tmp/a.db ",
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      const dialog = await openNewDialog(page);
      await field(dialog, "Nombre").fill("Local");
      await dialog.getByRole("button", { name: "Test conexión" }).click();
      const result = dialog.getByTestId("connection-test-result");
      await result.waitFor();
      assert.equal(await result.innerText(), "Conexión exitosa");
      assert.equal(await result.getAttribute("data-ok"), "true");

      // Editing a field clears the result.
      await field(dialog, "Nombre").fill("Local 2");
      assert.equal(await result.count(), 0);

      answer = () => {
        throw new NativeError(pgFailure);
      };
      await dialog.getByRole("button", { name: "PostgreSQL" }).click();
      await dialog.getByRole("button", { name: "Test conexión" }).click();
      await result.waitFor();
      assert.equal(await result.getAttribute("data-ok"), "false");
      assert.equal(await result.locator("pre").textContent(), pgFailure);
      assert.equal(await result.evaluate((e) => getComputedStyle(e).color), "rgb(255, 106, 98)");
      await screenshot(page, "connection-dialog-test-failure");

      // A blank host disables the test; for SQLite the host is the chosen file.
      answer = () => "OK";
      await field(dialog, "Host").fill("  ");
      assert.equal(await dialog.getByRole("button", { name: "Test conexión" }).isDisabled(), true);
      await dialog.getByRole("button", { name: "SQLite" }).click();
      assert.equal(await dialog.getByRole("button", { name: "Test conexión" }).isDisabled(), true);
      await dialog.getByRole("button", { name: "Abrir" }).click();
      await eventually(async () => !(await dialog.getByRole("button", { name: "Test conexión" }).isDisabled()), "enabled");
      await dialog.getByRole("button", { name: "Test conexión" }).click();
      await result.waitFor();
      const sent = standIn.callsOf("test_connection").at(-1).input;
      assert.deepEqual(
        { host: sent.host, port: sent.port, user: sent.user, password: sent.password, database: sent.database, db_type: sent.db_type },
        { host: "/tmp/a.db", port: 0, user: "", password: "", database: "main", db_type: "sqlite" },
      );
    } finally {
      await context.close();
    }
  });

  test("save: toast, connect, close; a failed save shows the native text and stays open", async () => {
    const standIn = new StandIn({ connections: [] });
    const { page, context } = await app.open(standIn);
    try {
      let dialog = await openNewDialog(page);
      const save = dialog.getByRole("button", { name: "Guardar y conectar" });
      assert.equal(await save.isDisabled(), true, "no name, no save");

      await field(dialog, "Nombre").fill("Nueva BD");
      await field(dialog, "Puerto").fill("70000");
      await save.click();
      const toast = page.getByTestId("toast-message");
      await toast.filter({ hasText: "70000" }).waitFor();
      assert.equal(
        await toast.filter({ hasText: "70000" }).textContent(),
        "invalid args `input` for command `save_connection`: invalid value: integer `70000`, expected u16",
      );
      assert.equal(await dialog.isVisible(), true);
      assert.equal(await field(dialog, "Nombre").inputValue(), "Nueva BD");

      await field(dialog, "Puerto").fill("3307");
      await save.click();
      await toast.filter({ hasText: 'Conexión "Nueva BD" guardada' }).waitFor();
      await eventually(async () => (await page.getByRole("dialog").count()) === 0, "dialog closed");
      const [saved] = standIn.callsOf("save_connection").slice(-1);
      assert.equal(saved.input.port, 3307);
      assert.equal(saved.input.id, undefined);
      const id = standIn.connections[0].id;
      assert.deepEqual(standIn.callsOf("connect_db").at(-1), { connectionId: id });
      await page.getByTestId("connection-row").filter({ hasText: "Nueva BD" }).waitFor();

      // SQLite chosen on a new form, no file picked: the default host is not taken for one.
      dialog = await openNewDialog(page);
      await dialog.getByRole("button", { name: "SQLite" }).click();
      await field(dialog, "Nombre").fill("Sin archivo");
      assert.equal(await dialog.getByRole("button", { name: "Test conexión" }).isDisabled(), true);
      await dialog.getByRole("button", { name: "Guardar y conectar" }).click();
      await toast.filter({ hasText: "Selecciona un archivo SQLite" }).waitFor();
      assert.equal(standIn.callsOf("save_connection").length, 2);
      assert.equal(await dialog.isVisible(), true);
    } finally {
      await context.close();
    }
  });

  test("Enter in a field saves as the main button does, and not while it is disabled", async () => {
    const standIn = new StandIn({ connections: [] });
    const { page, context } = await app.open(standIn);
    try {
      const dialog = await openNewDialog(page);
      // No name: the main button is disabled, and Enter does nothing either.
      await field(dialog, "Host").press("Enter");
      assert.equal(standIn.callsOf("save_connection").length, 0);
      assert.equal(await dialog.isVisible(), true);

      await field(dialog, "Nombre").fill("Por Enter");
      await field(dialog, "Usuario").press("Enter");
      await page.getByTestId("toast-message").filter({ hasText: 'Conexión "Por Enter" guardada' }).waitFor();
      await eventually(async () => (await page.getByRole("dialog").count()) === 0, "dialog closed");
      assert.equal(standIn.callsOf("save_connection").length, 1);
      assert.equal(standIn.callsOf("save_connection")[0].input.name, "Por Enter");

      // Editing: Enter does "Guardar cambios".
      const row = page.getByTestId("connection-row").filter({ hasText: "Por Enter" });
      await row.hover();
      await row.getByRole("button", { name: "Editar" }).click();
      const editor = page.getByRole("dialog", { name: "Editar conexión" });
      await editor.waitFor();
      await field(editor, "Nombre").fill("Por Enter 2");
      await field(editor, "Nombre").press("Enter");
      await eventually(async () => (await page.getByRole("dialog").count()) === 0, "edit dialog closed");
      assert.equal(standIn.callsOf("save_connection").at(-1).input.name, "Por Enter 2");
    } finally {
      await context.close();
    }
  });

  test("the form cannot be edited while its save runs, so the dialog closes with what was saved", async () => {
    const saveGate = gate();
    const standIn = new StandIn({ connections: [] });
    const realSave = standIn.handlers.save_connection;
    standIn.handlers.save_connection = async (args, s) => {
      await saveGate.promise;
      return realSave(args, s);
    };
    const { page, context } = await app.open(standIn);
    try {
      const dialog = await openNewDialog(page);
      await field(dialog, "Nombre").fill("Almacén");
      await field(dialog, "Host").fill("10.0.0.5");
      await dialog.getByRole("button", { name: "Guardar y conectar" }).click();
      await eventually(() => standIn.callsOf("save_connection").length === 1, "save sent");
      for (const name of ["Nombre", "Host", "Puerto", "Usuario", "Contraseña", "Base de datos", "Librería cliente"]) {
        assert.equal(await field(dialog, name).isEditable(), false, name);
      }
      for (const name of ["PostgreSQL", "SQLite"]) {
        assert.equal(await dialog.getByRole("button", { name }).isDisabled(), true, name);
      }
      assert.equal(await dialog.getByRole("radio", { name: "verde" }).isDisabled(), true);
      assert.equal(await dialog.getByRole("button", { name: "Cancelar" }).isDisabled(), false, "closing stays possible");

      saveGate.open();
      await eventually(async () => (await page.getByRole("dialog").count()) === 0, "dialog closed");
      const saved = standIn.callsOf("save_connection")[0].input;
      assert.deepEqual([saved.name, saved.host], ["Almacén", "10.0.0.5"]);
      assert.equal(standIn.callsOf("save_connection").length, 1);
    } finally {
      await context.close();
    }
  });

  test("save closes the dialog even when the connection cannot be opened, and says why", async () => {
    const standIn = new StandIn({
      connections: [],
      handlers: {
        connect_db: () => {
          throw new NativeError("Access denied for user 'root'@'localhost'");
        },
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      const dialog = await openNewDialog(page);
      await field(dialog, "Nombre").fill("Caída");
      await dialog.getByRole("button", { name: "Guardar y conectar" }).click();
      await eventually(async () => (await page.getByRole("dialog").count()) === 0, "dialog closed");
      const row = page.getByTestId("connection-row").filter({ hasText: "Caída" });
      await row.waitFor();
      assert.equal(await row.getByTestId("connection-status").getAttribute("data-connected"), "false");
      await page.getByTestId("toast-message").filter({ hasText: 'Conexión "Caída" guardada' }).waitFor();
      await page.locator('[data-toast-type="error"]').filter({ hasText: "Access denied for user 'root'@'localhost'" }).waitFor();
    } finally {
      await context.close();
    }
  });

  test("editing: the stored password is never shown and is fetched for a blank one", async () => {
    const standIn = new StandIn({
      connections: threeEngines(),
      handlers: {
        get_connection_credentials: ({ id }) => ({ id, name: "Analítica PG", host: "127.0.0.1", port: 5432, user: "postgres", password: "s3creto" }),
      },
    });
    const { page, context } = await app.open(standIn);
    try {
      const row = page.locator('[data-connection-id="c-pg"] [data-testid="connection-row"]');
      await row.hover();
      await row.getByRole("button", { name: "Editar" }).click();
      const dialog = page.getByRole("dialog", { name: "Editar conexión" });
      await dialog.waitFor();
      assert.equal(await dialog.getByRole("button", { name: "PostgreSQL" }).getAttribute("aria-pressed"), "true");
      assert.equal(await field(dialog, "Nombre").inputValue(), "Analítica PG");
      assert.equal(await field(dialog, "Contraseña").inputValue(), "");
      assert.equal(await field(dialog, "SSL/TLS").inputValue(), "require");
      assert.equal(await dialog.getByRole("radio", { name: "morado" }).getAttribute("aria-checked"), "true");
      assert.equal(standIn.callsOf("connect_db").length, 0, "the edit button is not a click on the row");

      await field(dialog, "Contraseña").fill("   ");
      await dialog.getByRole("button", { name: "Test conexión" }).click();
      await dialog.getByTestId("connection-test-result").waitFor();
      assert.equal(standIn.callsOf("test_connection").at(-1).input.password, "s3creto");
      assert.deepEqual(standIn.callsOf("get_connection_credentials").at(-1), { id: "c-pg" });

      await dialog.getByRole("button", { name: "Guardar cambios" }).click();
      await eventually(async () => (await page.getByRole("dialog").count()) === 0, "dialog closed");
      const saved = standIn.callsOf("save_connection").at(-1).input;
      assert.equal(saved.id, "c-pg");
      assert.equal(saved.password, "s3creto");
      assert.equal(saved.db_type, "postgresql");
      assert.equal(saved.favorite, false);
    } finally {
      await context.close();
    }
  });

  test("late answers: a test result after an edit, a save after reopening", async () => {
    const testGate = gate();
    const saveGate = gate();
    const standIn = new StandIn({
      connections: [],
      handlers: {
        test_connection: async () => {
          await testGate.promise;
          return "OK";
        },
      },
    });
    const realSave = standIn.handlers.save_connection;
    standIn.handlers.save_connection = async (args, s) => {
      await saveGate.promise;
      return realSave(args, s);
    };
    const { page, context } = await app.open(standIn);
    try {
      let dialog = await openNewDialog(page);
      await field(dialog, "Nombre").fill("Lenta");
      await dialog.getByRole("button", { name: "Test conexión" }).click();
      await eventually(() => standIn.callsOf("test_connection").length === 1, "test sent");
      await field(dialog, "Host").fill("10.0.0.9");
      testGate.open();
      await eventually(async () => !(await dialog.getByRole("button", { name: "Test conexión" }).isDisabled()), "test ended");
      assert.equal(await dialog.getByTestId("connection-test-result").count(), 0, "the old answer is not shown");

      // A save still under way when the user closes the dialog and opens it for something else.
      await dialog.getByRole("button", { name: "Guardar y conectar" }).click();
      await eventually(() => standIn.callsOf("save_connection").length === 1, "save sent");
      await dialog.getByRole("button", { name: "Cancelar" }).click();
      dialog = await openNewDialog(page);
      await field(dialog, "Nombre").fill("Otra");
      saveGate.open();
      await page.getByTestId("toast-message").filter({ hasText: 'Conexión "Lenta" guardada' }).waitFor();
      await eventually(() => standIn.callsOf("connect_db").length === 1, "connected after the save");
      assert.equal(await dialog.isVisible(), true, "the new dialog stays open");
      assert.equal(await field(dialog, "Nombre").inputValue(), "Otra");
    } finally {
      await context.close();
    }
  });
  // The busy state of a test or a save belongs to the opening that started
  // it: a new opening is not busy with an old action, and an old action's
  // end does not end a new opening's own.
  for (const [action, button, cmd, answer] of [
    ["test", "Test conexión", "test_connection", () => "OK"],
    ["save", "Guardar cambios", "save_connection", (args, s, realSave) => realSave(args, s)],
  ]) {
    test(`two openings with a slow ${action}: each shows only its own busy state`, async () => {
      const held = heldAnswers();
      const standIn = new StandIn({ connections: threeEngines() });
      const realSave = standIn.handlers.save_connection;
      standIn.handlers[cmd] = async (args, s) => {
        await held.handler(args);
        return answer(args, s, realSave);
      };
      const { page, context } = await app.open(standIn);
      const edit = async (id) => {
        const row = page.locator(`[data-connection-id="${id}"] [data-testid="connection-row"]`);
        await row.hover();
        await row.getByRole("button", { name: "Editar" }).click();
        const dialog = page.getByRole("dialog", { name: "Editar conexión" });
        await dialog.waitFor();
        return dialog;
      };
      const busy = async (dialog) => {
        const b = dialog.getByRole("button", { name: button });
        return [await b.isDisabled(), (await b.locator(".animate-spin").count()) > 0];
      };
      try {
        let dialog = await edit("c-mysql");
        await dialog.getByRole("button", { name: button }).click();
        await held.waitFor(1);
        assert.deepEqual(await busy(dialog), [true, true]);
        await dialog.getByRole("button", { name: "Cancelar" }).click();
        await eventually(async () => (await page.getByRole("dialog").count()) === 0, "closed");

        dialog = await edit("c-pg");
        assert.equal(await field(dialog, "Nombre").inputValue(), "Analítica PG");
        assert.deepEqual(await busy(dialog), [false, false], "the old action shows nowhere in the new opening");
        assert.equal(await field(dialog, "Nombre").isEditable(), true);
        await dialog.getByRole("button", { name: button }).click();
        await held.waitFor(2);
        assert.deepEqual(held.held.map((h) => h.args.input.id), ["c-mysql", "c-pg"]);

        const before = await page.evaluate(() => window.__TESSAROND_BRIDGE__._settledCount());
        held.held[0].answer();
        await answersReceived(page, before + 1);
        if (action === "save") await page.getByTestId("toast-message").filter({ hasText: 'Conexión "Ventas MySQL" guardada' }).waitFor();
        // What the old action's end would change is drawn by the next frame.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        assert.equal(await dialog.isVisible(), true);
        assert.deepEqual(await busy(dialog), [true, true], "the new opening's own action still runs");
        assert.equal(await dialog.getByTestId("connection-test-result").count(), 0);

        held.held[1].answer();
        if (action === "test") {
          await dialog.getByTestId("connection-test-result").filter({ hasText: "Conexión exitosa" }).waitFor();
          assert.deepEqual(await busy(dialog), [false, false]);
        } else {
          await eventually(async () => (await page.getByRole("dialog").count()) === 0, "closed after its own save");
        }
      } finally {
        await context.close();
      }
    });
  }
});
