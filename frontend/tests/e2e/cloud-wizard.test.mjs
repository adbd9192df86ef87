import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { NativeError, StandIn, answersReceived, connectionView, eventually, heldAnswers, screenshot, useBrowser } from "./harness.mjs";
import { cloudData, openCloud, signedIn, toastText } from "./cloud-fixtures.mjs";

const app = useBrowser();

const databases = [{ id: 7, name: "Ventas", db_type: "postgres", is_active: true, created_at: null }];

function wizardService(handlers = {}) {
  const standIn = new StandIn({
    handlers: {
      ...signedIn(cloudData({ databases })),
      get_connection_credentials: ({ id }) => ({
        id,
        name: "[TS]  Ventas",
        host: "db.local",
        port: 3307,
        user: "root",
        password: "rootpw",
        database: " ",
        db_type: "mysql",
        mysql_client_lib: "libmariadb",
        pg_ssl_mode: "prefer",
        color: "green",
        favorite: false,
      }),
      tessarond_connect_server: () => ({ databases: ["shop"] }),
      tessarond_suggest_backup_credentials: () => ({ backup_user: "tessarond_ab12", backup_password: "Xy7#long-pass", backup_host: "" }),
      tessarond_create_backup_user: ({ input }) => ({ backup_user: input.backup_user, backup_password: "otra", backup_host: "%", created: true }),
      tessarond_test_remote_database: () => "Conexión exitosa",
      tessarond_save_database: () => "Configuración guardada en Tessarond",
      ...handlers,
    },
  });
  standIn.connections = [
    connectionView({ id: "c-pg", name: "Analítica", host: "pg.local", port: 5432, db_type: "postgresql" }),
    connectionView({ id: "c1", name: "[TS]  Ventas", host: "db.local", port: 3307 }),
    connectionView({ id: "c-lite", name: "Local", host: "/datos/local.db", port: 0, db_type: "sqlite" }),
    connectionView({ id: "c2", name: "Maria", host: "maria.local", port: 3306, db_type: "MariaDB" }),
  ];
  return standIn;
}

const field = (page, label) => page.getByRole("textbox", { name: label, exact: true });
const button = (page, name) => page.getByRole("dialog").getByRole("button", { name, exact: true });

async function openWizard(page) {
  await openCloud(page, "databases");
  await page.getByRole("button", { name: "Nueva base" }).click();
  await page.getByText("Registrar base de datos").waitFor();
}

describe("registration wizard", () => {
  test("create: quick connection, connect, account, test, upload, and the local connection", async () => {
    const standIn = wizardService();
    const { page, context } = await app.open(standIn);
    try {
      await openWizard(page);
      // The wizard sets up MySQL/MariaDB servers only: the other engines' connections are not offered.
      const quick = page.getByRole("dialog").locator("select").first();
      assert.deepEqual(await quick.locator("option").allTextContents(), [
        "— Usar conexión del panel lateral —",
        "[TS]  Ventas (db.local:3307)",
        "Maria (maria.local:3306)",
      ]);
      await quick.selectOption("c1");
      await eventually(async () => (await field(page, "Nombre en Tessarond").inputValue()) === "Ventas", "name without the tag");
      assert.equal(await field(page, "Puerto").inputValue(), "3307");
      await screenshot(page, "cloud-wizard-server");
      await button(page, "Conectar al servidor").click();
      await toastText(page, "Servidor conectado · 1 bases encontradas").waitFor();
      assert.deepEqual(standIn.callsOf("tessarond_connect_server"), [
        { input: { host: "db.local", port: 3307, admin_user: "root", admin_password: "rootpw" } },
      ]);
      assert.equal(await page.getByLabel("Base de datos a respaldar").inputValue(), "shop");
      await button(page, "Siguiente").click();

      await eventually(async () => (await field(page, "Usuario backup *").inputValue()) === "tessarond_ab12", "suggestion");
      assert.equal(await field(page, "Host MySQL del usuario").inputValue(), "%");
      await field(page, "Contraseña backup *").fill("1234567");
      await field(page, "Host MySQL del usuario").fill("  ");
      await button(page, "Crear usuario en el servidor").click();
      await toastText(page, "Usuario y contraseña de backup obligatorios (mín. 8 caracteres)").waitFor();
      assert.equal(standIn.callsOf("tessarond_create_backup_user").length, 0);
      await field(page, "Contraseña backup *").fill("12345678");
      await button(page, "Crear usuario en el servidor").click();
      await toastText(page, "Usuario de backup creado en MySQL").waitFor();
      assert.deepEqual(standIn.callsOf("tessarond_create_backup_user"), [
        {
          input: {
            host: "db.local",
            port: 3307,
            admin_user: "root",
            admin_password: "rootpw",
            database: "shop",
            backup_user: "tessarond_ab12",
            backup_password: "12345678",
            backup_host: "%",
          },
        },
      ]);
      await screenshot(page, "cloud-wizard-backup");
      await button(page, "Siguiente").click();

      await page.getByText("Se enviará el usuario").waitFor();
      await button(page, "Probar conexión desde Tessarond").click();
      await toastText(page, "Conexión exitosa").waitFor();
      assert.deepEqual(standIn.callsOf("tessarond_test_remote_database"), [
        { dbType: "mysql", dbHost: "db.local", dbPort: 3307, dbUser: "tessarond_ab12", dbPassword: "12345678", dbName: "shop" },
      ]);
      await screenshot(page, "cloud-wizard-cloud");
      const loads = standIn.callsOf("tessarond_load_data").length;
      await button(page, "Subir a Tessarond").click();
      await toastText(page, "Configuración guardada en Tessarond").waitFor();
      assert.deepEqual(standIn.callsOf("tessarond_save_database"), [
        {
          payload: {
            database_id: null,
            name: "Ventas",
            db_type: "mysql",
            db_host: "db.local",
            db_port: 3307,
            db_user: "tessarond_ab12",
            db_password: "12345678",
            db_name: "shop",
            backup_schedule: "03:00",
          },
        },
      ]);
      const local = standIn.callsOf("save_connection").at(-1).input;
      assert.deepEqual(local, { name: "[TS] Ventas", host: "db.local", port: 3307, user: "tessarond_ab12", password: "12345678", database: "shop", db_type: "mysql", color: "green" });
      await eventually(() => standIn.callsOf("tessarond_load_data").length === loads + 1, "data reloaded");
      assert.equal(await page.getByText("Registrar base de datos").count(), 0);
    } finally {
      await context.close();
    }
  });

  test("edits after the fact undo the connection and the account; a bad port is refused before sending", async () => {
    const standIn = wizardService({ tessarond_connect_server: () => ({ databases: ["a", "b"] }) });
    const { page, context } = await app.open(standIn);
    try {
      await openWizard(page);
      const opened = standIn.callsOf("list_connections").length;
      await field(page, "Contraseña admin").fill("pw");
      await field(page, "Puerto").fill("70000");
      await button(page, "Conectar al servidor").click();
      await toastText(page, "Puerto no válido (1–65535)").waitFor();
      assert.equal(standIn.callsOf("tessarond_connect_server").length, 0);
      await field(page, "Puerto").fill("abc");
      await button(page, "Conectar al servidor").click();
      await toastText(page, "Servidor conectado · 2 bases encontradas").waitFor();
      assert.equal(standIn.callsOf("tessarond_connect_server")[0].input.port, 3306);
      await page.getByLabel("Base de datos a respaldar").selectOption("b");
      await button(page, "Servidor conectado · volver a probar").click();
      await eventually(() => standIn.callsOf("tessarond_connect_server").length === 2, "second connect");
      assert.equal(await page.getByLabel("Base de datos a respaldar").inputValue(), "b", "a chosen database stays");
      await field(page, "Host").fill("otro.local");
      assert.equal(await button(page, "Siguiente").isDisabled(), true, "a new host needs a new connection");
      await button(page, "Conectar al servidor").click();
      await eventually(() => standIn.callsOf("tessarond_connect_server").length === 3, "third connect");
      await button(page, "Siguiente").click();

      await field(page, "Contraseña backup *").waitFor();
      await button(page, "Crear usuario en el servidor").click();
      await button(page, "Usuario creado en MySQL").waitFor();
      await field(page, "Usuario backup *").fill("otro_usuario");
      await button(page, "Crear usuario en el servidor").waitFor();
      assert.equal(await button(page, "Siguiente").isDisabled(), true, "the typed account does not exist yet");
      await button(page, "Crear usuario en el servidor").click();
      await button(page, "Usuario creado en MySQL").waitFor();
      await button(page, "Atrás").click();
      await field(page, "Puerto").fill("3306.5");
      assert.equal(await button(page, "Siguiente").isDisabled(), true);
      await button(page, "Cancelar").click();

      // Every opening reloads the list and starts over.
      await page.getByRole("button", { name: "Nueva base" }).click();
      await eventually(() => standIn.callsOf("list_connections").length > opened, "list reloaded");
      assert.equal(await field(page, "Puerto").inputValue(), "3306");
      assert.equal(await field(page, "Host").inputValue(), "127.0.0.1");
    } finally {
      await context.close();
    }
  });

  test("edit: the registration's own type is shown and sent back", async () => {
    const standIn = wizardService({
      tessarond_import_database: () => ({
        id: "7",
        name: "Ventas",
        db_type: "postgres",
        host: "pg.local",
        port: 5432,
        user: "ro",
        password: "ro-pass-1",
        database: "ventas",
      }),
    });
    const { page, context } = await app.open(standIn);
    try {
      await openCloud(page, "databases");
      const row = page.getByTestId("database-row").first();
      await row.hover();
      await row.getByRole("button", { name: "Configurar en Tessarond" }).click();
      await page.getByText("Configurar base de datos").waitFor();
      await eventually(async () => (await field(page, "Usuario").inputValue()) === "ro", "loaded");
      assert.equal(await page.getByTestId("wizard-engine").innerText(), "PostgreSQL");
      await screenshot(page, "cloud-wizard-edit");
      await page.getByRole("button", { name: "Probar desde Tessarond" }).click();
      await eventually(() => standIn.callsOf("tessarond_test_remote_database").length === 1, "test");
      assert.equal(standIn.callsOf("tessarond_test_remote_database")[0].dbType, "postgresql");
      await button(page, "Guardar").click();
      await toastText(page, "Configuración guardada en Tessarond").waitFor();
      const { payload } = standIn.callsOf("tessarond_save_database")[0];
      assert.equal(payload.database_id, "7");
      assert.equal(payload.db_type, "postgresql");
      assert.equal(payload.db_port, 5432);
      // The local connection is of the registration's engine too.
      const local = standIn.callsOf("save_connection").at(-1).input;
      assert.equal(local.db_type, "postgresql");
      assert.equal(local.port, 5432);
      assert.deepEqual(standIn.callsOf("tessarond_import_database"), [{ databaseId: "7" }]);
    } finally {
      await context.close();
    }
  });
});

describe("registration wizard: an answer of an earlier opening changes nothing", () => {
  const two = [
    { id: 7, name: "Alfa", db_type: "mysql", is_active: true, created_at: null },
    { id: 8, name: "Beta", db_type: "mysql", is_active: true, created_at: null },
  ];
  const registration = (id) => ({
    id: String(id),
    name: id === 7 ? "Alfa" : "Beta",
    db_type: "mysql",
    host: id === 7 ? "alfa.example" : "beta.example",
    port: 3306,
    user: `ro${id}`,
    password: `pass-${id}-long`,
    database: `db${id}`,
  });

  async function configure(page, i) {
    const row = page.getByTestId("database-row").nth(i);
    await row.hover();
    await row.getByRole("button", { name: "Configurar en Tessarond" }).click();
    await page.getByText("Configurar base de datos").waitFor();
  }
  const closeDialog = async (page) => {
    await page.keyboard.press("Escape");
    await eventually(async () => (await page.getByRole("dialog").count()) === 0, "dialog closed");
  };
  const answered = (page) => page.evaluate(() => window.__TESSAROND_BRIDGE__._settledCount());

  for (const outcome of ["answers", "fails"]) {
    test(`edit: database 7's load ${outcome} after the wizard was opened for 8`, async () => {
      const load = heldAnswers();
      const standIn = wizardService({ ...signedIn(cloudData({ databases: two })), tessarond_import_database: load.handler });
      const { page, context } = await app.open(standIn);
      try {
        await openCloud(page, "databases");
        await configure(page, 0);
        await load.waitFor(1);
        await closeDialog(page);
        await configure(page, 1);
        await load.waitFor(2);
        load.held[1].answer(registration(8));
        await eventually(async () => (await field(page, "Usuario").inputValue()) === "ro8", "8 loaded");
        const before = await answered(page);
        if (outcome === "answers") load.held[0].answer(registration(7));
        else load.held[0].fail("Base de datos no encontrada");
        await answersReceived(page, before + 1);
        assert.equal(await field(page, "Nombre").inputValue(), "Beta");
        assert.equal(await field(page, "Host").inputValue(), "beta.example");
        assert.equal(await toastText(page, "Base de datos no encontrada").count(), 0);
        await button(page, "Guardar").click();
        await toastText(page, "Configuración guardada en Tessarond").waitFor();
        const { payload } = standIn.callsOf("tessarond_save_database")[0];
        assert.deepEqual(
          [payload.database_id, payload.name, payload.db_host, payload.db_user],
          ["8", "Beta", "beta.example", "ro8"],
        );
      } finally {
        await context.close();
      }
    });
  }

  test("edit: closed after Guardar before the service answers, the ticked local connection is still saved, once", async () => {
    const upload = heldAnswers();
    const standIn = wizardService({
      ...signedIn(cloudData({ databases: two })),
      tessarond_import_database: ({ databaseId }) => registration(Number(databaseId)),
      tessarond_save_database: upload.handler,
    });
    const { page, context } = await app.open(standIn);
    try {
      await openCloud(page, "databases");
      await configure(page, 0);
      await eventually(async () => (await field(page, "Usuario").inputValue()) === "ro7", "7 loaded");
      assert.equal(await page.getByRole("checkbox", { name: "Actualizar conexión local" }).isChecked(), true);
      await button(page, "Guardar").click();
      await upload.waitFor(1);
      await closeDialog(page);
      upload.held[0].answer("Configuración guardada en Tessarond");
      await toastText(page, "Configuración guardada en Tessarond").waitFor();
      await eventually(() => standIn.callsOf("save_connection").length === 1, "the local connection saved");
      assert.deepEqual(standIn.callsOf("save_connection")[0].input, {
        name: "[TS] Alfa",
        host: "alfa.example",
        port: 3306,
        user: "ro7",
        password: "pass-7-long",
        database: "db7",
        db_type: "mysql",
        color: "green",
      });
      assert.ok(standIn.connections.some((c) => c.name === "[TS] Alfa"), "in the saved list");
      assert.equal(standIn.callsOf("tessarond_save_database").length, 1, "registered once");
      assert.equal(await page.getByRole("dialog").count(), 0, "the dialog stays closed");
    } finally {
      await context.close();
    }
  });

  // A creation held up on the server (its account tables locked, say) that
  // ends after the wizard was closed, or closed and opened again, says what
  // it left there: the new opening does not use it.
  for (const { created, reopened, text } of [
    {
      created: true,
      reopened: true,
      text: "El asistente se cerró: el usuario de backup x@% quedó creado en MySQL y no se usará; bórralo desde «Usuarios MySQL» si no lo necesitas",
    },
    { created: false, reopened: true, text: "El asistente se cerró: la contraseña del usuario x@% cambió en MySQL" },
    {
      created: true,
      reopened: false,
      text: "El asistente se cerró: el usuario de backup x@% quedó creado en MySQL y no se usará; bórralo desde «Usuarios MySQL» si no lo necesitas",
    },
    { created: false, reopened: false, text: "El asistente se cerró: la contraseña del usuario x@% cambió en MySQL" },
  ]) {
    test(`create: an account ${created ? "made" : "changed"} after the wizard was closed${reopened ? " and opened again" : ""} is named, and not this opening's`, async () => {
      const create = heldAnswers();
      const standIn = wizardService({ tessarond_create_backup_user: create.handler });
      const { page, context } = await app.open(standIn);
      const toBackupStep = async () => {
        await field(page, "Contraseña admin").fill("rootpw");
        await button(page, "Conectar al servidor").click();
        await button(page, "Servidor conectado · volver a probar").waitFor();
        await button(page, "Siguiente").click();
        await eventually(async () => (await field(page, "Usuario backup *").inputValue()) !== "", "suggestion");
      };
      try {
        await openWizard(page);
        await toBackupStep();
        await button(page, "Crear usuario en el servidor").click();
        await create.waitFor(1);
        await closeDialog(page);
        if (reopened) {
          await page.getByRole("button", { name: "Nueva base" }).click();
          await toBackupStep();
          assert.equal(await button(page, "Crear usuario en el servidor").isDisabled(), false, "the new opening is not busy");
        }
        create.held[0].answer({ backup_user: "x", backup_password: "y", backup_host: "%", created });
        await toastText(page, text).waitFor();
        assert.equal(await toastText(page, "Usuario de backup creado en MySQL").count(), 0);
        if (reopened) {
          assert.equal(await button(page, "Crear usuario en el servidor").count(), 1);
          assert.equal(await button(page, "Siguiente").isDisabled(), true);
        } else {
          assert.equal(await page.getByRole("dialog").count(), 0, "no wizard opens for it");
        }
      } finally {
        await context.close();
      }
    });
  }

  test("create: after an upload whose local save failed, a retry repeats only the local save", async () => {
    let localFails = true;
    const standIn = wizardService();
    const saveConnection = standIn.handlers.save_connection;
    standIn.handlers.save_connection = (args, s) => {
      if (localFails) throw new NativeError("No se pudo escribir connections.json");
      return saveConnection(args, s);
    };
    const { page, context } = await app.open(standIn);
    try {
      await openWizard(page);
      await field(page, "Nombre en Tessarond").fill("Ventas");
      await field(page, "Contraseña admin").fill("rootpw");
      await button(page, "Conectar al servidor").click();
      await button(page, "Servidor conectado · volver a probar").waitFor();
      await button(page, "Siguiente").click();
      await eventually(async () => (await field(page, "Usuario backup *").inputValue()) !== "", "suggestion");
      await button(page, "Crear usuario en el servidor").click();
      await button(page, "Usuario creado en MySQL").waitFor();
      await button(page, "Siguiente").click();
      await button(page, "Subir a Tessarond").click();
      await toastText(page, "No se pudo escribir connections.json").waitFor();
      assert.equal(await page.getByText("Registrar base de datos").count(), 1, "the dialog stays open");
      localFails = false;
      await eventually(async () => !(await button(page, "Subir a Tessarond").isDisabled()), "save finished");
      await button(page, "Subir a Tessarond").click();
      await eventually(async () => (await page.getByRole("dialog").count()) === 0, "closed after the retry");
      assert.equal(standIn.callsOf("tessarond_save_database").length, 1, "registered once");
      const tries = standIn.callsOf("save_connection");
      assert.equal(tries.length, 2);
      assert.deepEqual(tries[1], tries[0]);
      assert.equal(tries[1].input.name, "[TS] Ventas");
    } finally {
      await context.close();
    }
  });
});
