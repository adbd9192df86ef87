import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { NativeError, StandIn, answersReceived, connectionView, eventually, screenshot, useBrowser } from "./harness.mjs";

const app = useBrowser();

const row = (user, host, fields = {}) => ({
  user,
  host,
  account_locked: null,
  password_expired: null,
  has_access_to_database: false,
  ...fields,
});

// The server's order: by user, then host.
const USERS = [
  row("app", "%", { has_access_to_database: true }),
  row("app_copy", "%"),
  row("bob", "localhost", { account_locked: true }),
  row("reporting", "10.%", { has_access_to_database: true }),
];

function profileOf(user, host) {
  return {
    user,
    host,
    global_privileges: ["PROCESS"],
    global_grant_option: false,
    database_grants: [
      { user, host, database: "shop", privileges: ["SELECT", "INSERT"], grant_option: false },
      { user, host, database: "crm", privileges: ["SELECT"], grant_option: true },
    ],
    resource_limits: {
      max_questions_per_hour: 100,
      max_updates_per_hour: null,
      max_connections_per_hour: 0,
      max_user_connections: 3,
    },
    ssl_options: { require_type: "ISSUER", issuer: "/CN=ca", subject: "/CN=app", cipher: null },
    grants_display: [`GRANT PROCESS ON *.* TO \`${user}\`@\`${host}\``, `GRANT SELECT, INSERT ON \`shop\`.* TO \`${user}\`@\`${host}\``],
    not_carried: [],
  };
}

// What the monitor's own tabs read first; the accounts never depend on it.
const quietSnapshot = () => ({
  collected_at_ms: 1_700_000_000_000,
  server_version: "10.11.19-MariaDB",
  uptime_seconds: 60,
  metrics: [],
  processes: [],
  query_queue: { threads_running: 0, threads_connected: 1, table_locks_waited: 0, running: [], waiting: [], queued: [] },
  database: null,
});

function accountHandlers(extra = {}) {
  return {
    get_database_monitor: quietSnapshot,
    list_mysql_users: () => USERS.map((r) => ({ ...r })),
    get_mysql_user_grants: ({ user, host }) => [`GRANT USAGE ON *.* TO \`${user}\`@\`${host}\``],
    list_database_user_privileges: ({ database }) => [
      { user: "app", host: "%", database, privileges: ["SELECT", "UPDATE"], grant_option: true },
      { user: "reporting", host: "10.%", database, privileges: ["SELECT"], grant_option: false },
    ],
    get_mysql_user_profile: ({ user, host }) => profileOf(user, host),
    set_database_privileges: () => null,
    drop_mysql_user: () => null,
    create_mysql_user: () => null,
    save_mysql_user: () => null,
    list_databases: () => ["crm", "shop", "shop_2024"],
    ...extra,
  };
}

/** A MySQL connection whose default database is `database` (none when null). */
function mysqlConnection(database = "shop") {
  return [connectionView({ id: "c-my", name: "Ventas", database, is_connected: false })];
}

/** Connects the connection and shows the monitor's "Usuarios y permisos" tab. */
async function openUsersTab(page) {
  await page.locator('[data-connection-id="c-my"] [data-testid="connection-row"]').click();
  await page.getByRole("tab", { name: "Monitor" }).click();
  await page
    .getByRole("tab", { name: "Usuarios y permisos" })
    .or(page.getByRole("button", { name: "Usuarios y permisos" }))
    .click();
  const view = page.locator('[data-screen="MysqlUsersView"]');
  await view.waitFor();
  return view;
}

const accountRow = (page, name) => page.locator(`[data-account="${name}"]`);
const toasts = (page) => page.getByTestId("toast-message");
const editor = (page, title) => page.getByRole("dialog", { name: title });

async function shownAccounts(page) {
  return page.locator("[data-account]").evaluateAll((els) => els.map((e) => e.getAttribute("data-account")));
}

describe("MySQL accounts: the list", () => {
  test("with a database: access filter on at start, off shows all; icons; search", async () => {
    const standIn = new StandIn({ connections: mysqlConnection("shop"), handlers: accountHandlers() });
    const { page, context, errors } = await app.open(standIn);
    try {
      const view = await openUsersTab(page);
      await accountRow(page, "app@%").waitFor();
      assert.deepEqual(standIn.callsOf("list_mysql_users"), [{ connectionId: "c-my", database: "shop" }]);
      const only = view.getByLabel("Solo con acceso a BD");
      assert.equal(await only.isChecked(), true);
      assert.deepEqual(await shownAccounts(page), ["app@%", "reporting@10.%"]);
      assert.equal(await accountRow(page, "app@%").locator('[title="Acceso a esta BD"]').count(), 1);
      await screenshot(page, "accounts-list-database");

      await only.uncheck();
      assert.deepEqual(await shownAccounts(page), ["app@%", "app_copy@%", "bob@localhost", "reporting@10.%"]);
      assert.equal(await accountRow(page, "bob@localhost").getByLabel("Cuenta bloqueada").count(), 1);
      assert.equal(await accountRow(page, "app@%").getByLabel("Cuenta bloqueada").count(), 0);
      assert.equal(await accountRow(page, "app_copy@%").locator('[title="Acceso a esta BD"]').count(), 0);

      const search = view.getByPlaceholder("Buscar usuario@host…");
      await search.fill("BOB@LOC");
      assert.deepEqual(await shownAccounts(page), ["bob@localhost"]);
      await search.fill("nadie");
      await view.getByText("Sin usuarios").waitFor();
      await search.fill("");

      await view.getByRole("button", { name: "Actualizar" }).click();
      await eventually(() => standIn.callsOf("list_mysql_users").length === 2, "a second list");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("without a database: every account, no filter box, no quick rights, the hint to open one", async () => {
    const standIn = new StandIn({ connections: mysqlConnection(null), handlers: accountHandlers() });
    const { page, context } = await app.open(standIn);
    try {
      const view = await openUsersTab(page);
      await accountRow(page, "app@%").waitFor();
      assert.deepEqual(standIn.callsOf("list_mysql_users"), [{ connectionId: "c-my", database: null }]);
      assert.equal(await view.getByLabel("Solo con acceso a BD").count(), 0);
      assert.equal((await shownAccounts(page)).length, 4);
      assert.equal(await view.locator('[title="Acceso a esta BD"]').count(), 0);
      await view.getByText("Selecciona un usuario para ver permisos").waitFor();
      await view.getByText("Expande una base de datos en el panel izquierdo para editar permisos a nivel de BD.").waitFor();
      await screenshot(page, "accounts-list-no-database");

      await accountRow(page, "bob@localhost").click();
      await view.getByText("GRANT USAGE ON *.* TO `bob`@`localhost`").waitFor();
      assert.equal(await view.getByRole("button", { name: "Guardar BD rápido" }).count(), 0);
      assert.deepEqual(standIn.callsOf("list_database_user_privileges"), []);
    } finally {
      await context.close();
    }
  });

  test("selection loads grants and the quick set; a slow answer for the previous row is ignored; quick save of nothing", async () => {
    let releaseApp;
    const appHeld = new Promise((resolve) => (releaseApp = resolve));
    const standIn = new StandIn({
      connections: mysqlConnection("shop"),
      handlers: accountHandlers({
        get_mysql_user_grants: async ({ user, host }) => {
          if (user === "app") await appHeld;
          return [`GRANT SELECT ON \`shop\`.* TO \`${user}\`@\`${host}\``];
        },
      }),
    });
    const { page, context } = await app.open(standIn);
    try {
      const view = await openUsersTab(page);
      await accountRow(page, "app@%").click();
      await view.getByText(" Cargando grants…").waitFor();
      const before = await page.evaluate(() => window.__TESSAROND_BRIDGE__._settledCount());
      await accountRow(page, "reporting@10.%").click();
      await view.getByText("GRANT SELECT ON `shop`.* TO `reporting`@`10.%`").waitFor();
      const quick = view.getByRole("region", { name: "Permisos en la base de datos" });
      assert.equal(await quick.getByLabel("SELECT", { exact: true }).isChecked(), true);
      assert.equal(await quick.getByLabel("UPDATE", { exact: true }).isChecked(), false);

      // The first row's answer arrives late: neither its lines nor its rights replace the selection's.
      releaseApp();
      await answersReceived(page, before + 2);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      assert.equal(await view.getByText("`app`@`%`").count(), 0);
      assert.equal(await quick.getByLabel("UPDATE", { exact: true }).isChecked(), false);
      assert.equal(await view.getByText(" Cargando grants…").count(), 0);
      await screenshot(page, "accounts-list-selection");

      await quick.getByRole("button", { name: "Ninguno" }).click();
      await view.getByRole("button", { name: "Guardar BD rápido" }).click();
      await toasts(page).filter({ hasText: "Permisos guardados" }).waitFor();
      assert.deepEqual(standIn.callsOf("set_database_privileges"), [
        {
          connectionId: "c-my",
          params: { user: "reporting", host: "10.%", database: "shop", privileges: [], grant_option: false },
        },
      ]);
      // The list and the selection's grants load again.
      await eventually(() => standIn.callsOf("list_mysql_users").length === 2, "the list reloaded");
      await eventually(() => standIn.callsOf("get_mysql_user_grants").length === 3, "the grants reloaded");

      // "Todos" ticks every database privilege; the grant option comes from the row.
      await accountRow(page, "app@%").click();
      await view.getByText("GRANT SELECT ON `shop`.* TO `app`@`%`").waitFor();
      assert.equal(await quick.getByLabel("GRANT OPTION (puede otorgar permisos a otros)").isChecked(), true);
      await quick.getByRole("button", { name: "Todos" }).click();
      await view.getByRole("button", { name: "Guardar BD rápido" }).click();
      await eventually(() => standIn.callsOf("set_database_privileges").length === 2, "second quick save");
      const second = standIn.callsOf("set_database_privileges")[1].params;
      assert.equal(second.user, "app");
      assert.equal(second.privileges.length, 18);
      assert.equal(second.grant_option, true);
    } finally {
      await context.close();
    }
  });

  test("another connection in the monitor: a fresh list, and the old list's late answer is dropped", async () => {
    let releaseFirst;
    const firstHeld = new Promise((resolve) => (releaseFirst = resolve));
    const standIn = new StandIn({
      connections: [...mysqlConnection("shop"), connectionView({ id: "c-two", name: "Otra", database: null })],
      handlers: accountHandlers({
        list_mysql_users: async ({ connectionId }) => {
          if (connectionId === "c-my") {
            await firstHeld;
            return USERS.map((r) => ({ ...r }));
          }
          return [row("solo_otra", "%")];
        },
      }),
    });
    const { page, context } = await app.open(standIn);
    try {
      const view = await openUsersTab(page);
      await view.getByText("Cargando…").waitFor();
      // Connecting the other row points the monitor at it, still on this tab.
      await page.locator('[data-connection-id="c-two"] [data-testid="connection-row"]').click();
      await accountRow(page, "solo_otra@%").waitFor();
      assert.deepEqual(standIn.callsOf("list_mysql_users"), [
        { connectionId: "c-my", database: "shop" },
        { connectionId: "c-two", database: null },
      ]);
      assert.equal(await view.getByLabel("Solo con acceso a BD").count(), 0);

      const before = await page.evaluate(() => window.__TESSAROND_BRIDGE__._settledCount());
      releaseFirst();
      await answersReceived(page, before + 1);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      assert.deepEqual(await shownAccounts(page), ["solo_otra@%"]);
    } finally {
      await context.close();
    }
  });

  test("deletion asks even with confirmations off; cancelling sends nothing", async () => {
    const standIn = new StandIn({ connections: mysqlConnection("shop"), handlers: accountHandlers() });
    const { page, context } = await app.open(standIn, {
      storage: { tessarond_settings: JSON.stringify({ confirmDestructive: false }) },
    });
    try {
      const view = await openUsersTab(page);
      await accountRow(page, "app@%").click();
      const ask = page.getByRole("alertdialog", { name: "Eliminar usuario MySQL" });
      await view.getByRole("button", { name: "Eliminar" }).click();
      await ask.getByText("Se eliminará el usuario 'app'@'%'. Esta acción es irreversible.").waitFor();
      await ask.getByRole("button", { name: "Cancelar" }).click();
      await ask.waitFor({ state: "detached" });
      assert.deepEqual(standIn.callsOf("drop_mysql_user"), []);

      await view.getByRole("button", { name: "Eliminar" }).click();
      await ask.getByRole("button", { name: "Eliminar" }).click();
      await toasts(page).filter({ hasText: "Usuario eliminado" }).waitFor();
      assert.deepEqual(standIn.callsOf("drop_mysql_user"), [{ connectionId: "c-my", user: "app", host: "%" }]);
      await view.getByText("Selecciona un usuario para ver permisos").waitFor();
      await eventually(() => standIn.callsOf("list_mysql_users").length === 2, "the list reloaded");
    } finally {
      await context.close();
    }
  });
});

describe("MySQL accounts: the editor", () => {
  test("create: SELECT on the default database, a database added twice, passwords that differ, SSL ISSUER without issuer", async () => {
    const standIn = new StandIn({ connections: mysqlConnection("shop"), handlers: accountHandlers() });
    const { page, context, errors } = await app.open(standIn);
    try {
      const view = await openUsersTab(page);
      await view.getByRole("button", { name: "Agregar", exact: true }).click();
      const dialog = editor(page, "Nuevo usuario MySQL");
      await dialog.waitFor();
      const block = dialog.locator('[data-grant="shop"]');
      await block.getByText("shop.*").waitFor();
      const ticked = await block.locator("input[type=checkbox]:checked").evaluateAll((els) =>
        els.map((e) => e.closest("label").textContent),
      );
      assert.deepEqual(ticked, ["SELECT"]);
      await eventually(() => standIn.callsOf("list_databases").length === 1, "databases asked");
      assert.deepEqual(standIn.callsOf("get_mysql_user_profile"), []);
      await screenshot(page, "accounts-editor-credentials");

      await dialog.getByRole("button", { name: "Agregar objeto" }).click();
      await dialog.getByLabel("Base de datos").selectOption("shop");
      await dialog.getByRole("button", { name: "Añadir" }).click();
      await toasts(page).filter({ hasText: "Esa base de datos ya está en la lista" }).waitFor();
      assert.equal(await dialog.locator("[data-grant]").count(), 1);
      await dialog.getByLabel("Base de datos").selectOption("crm");
      await dialog.getByRole("button", { name: "Añadir" }).click();
      assert.equal(await dialog.locator("[data-grant]").count(), 2);
      await dialog.locator('[data-grant="crm"]').getByRole("button", { name: "Quitar crm" }).click();
      // A name from the server's list is one database: titled as it is, sent escaped.
      await dialog.getByRole("button", { name: "Agregar objeto" }).click();
      await dialog.getByLabel("Base de datos").selectOption("shop_2024");
      await dialog.getByRole("button", { name: "Añadir" }).click();
      const added = dialog.locator('[data-grant="shop_2024"]');
      await added.getByText("shop_2024.*").waitFor();
      assert.equal(await added.locator("[data-pattern]").count(), 0);

      await dialog.getByLabel("Nombre de usuario").fill("qa");
      await dialog.getByRole("button", { name: "Hosts habituales" }).click();
      await dialog.getByRole("option", { name: "Acceso desde cualquier lugar" }).click();
      assert.equal(await dialog.getByLabel("Desde el host").inputValue(), "%");
      await dialog.getByLabel("Contraseña", { exact: true }).fill("uno");
      await dialog.getByLabel("Repetir contraseña").fill("dos");
      await dialog.getByText("No coinciden").waitFor();
      await dialog.getByRole("button", { name: "Ver", exact: true }).click();
      assert.deepEqual(
        await dialog.locator("input[aria-label*='ontraseña']").evaluateAll((els) => els.map((e) => e.type)),
        ["text", "text"],
      );
      await dialog.getByRole("button", { name: "Crear usuario" }).click();
      await toasts(page).filter({ hasText: "Las contraseñas no coinciden" }).waitFor();
      assert.deepEqual(standIn.callsOf("create_mysql_user"), []);
      await dialog.getByLabel("Repetir contraseña").fill("uno");
      assert.equal(await dialog.getByText("No coinciden").count(), 0);

      await dialog.getByRole("tab", { name: "Limitaciones" }).click();
      // A limit the server's field cannot hold stops the save before anything is sent.
      await dialog.getByLabel("Conexiones simultáneas").fill("4294967296");
      await dialog.getByRole("button", { name: "Crear usuario" }).click();
      await toasts(page)
        .filter({ hasText: "El límite «Conexiones simultáneas» no puede ser mayor que 4294967295" })
        .waitFor();
      assert.deepEqual(standIn.callsOf("create_mysql_user"), []);
      await dialog.getByLabel("Conexiones simultáneas").fill("3");
      await screenshot(page, "accounts-editor-limits");
      await dialog.getByRole("tab", { name: "Opciones SSL" }).click();
      await dialog.getByLabel("Requerir SSL").selectOption("ISSUER");
      await dialog.getByPlaceholder("/CN=...").waitFor();
      await screenshot(page, "accounts-editor-ssl");

      await dialog.getByRole("button", { name: "Crear usuario" }).click();
      await toasts(page).filter({ hasText: "Usuario 'qa'@'%' creado" }).waitFor();
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(standIn.callsOf("create_mysql_user"), [
        {
          connectionId: "c-my",
          params: {
            user: "qa",
            host: "%",
            password: "uno",
            password_confirm: "uno",
            global_privileges: [],
            global_grant_option: false,
            database_grants: [
              { database: "shop", privileges: ["SELECT"], grant_option: false },
              { database: "shop\\_2024", privileges: ["SELECT"], grant_option: false },
            ],
            resource_limits: { max_user_connections: 3 },
            ssl_options: { require_type: "ISSUER", issuer: null, subject: null, cipher: null },
          },
        },
      ]);
      await eventually(() => standIn.callsOf("list_mysql_users").length === 2, "the list reloaded");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("clone onto an existing account: refused, the dialog keeps its form and shows the native text", async () => {
    const refusal = "Operation CREATE USER failed for 'app_copy'@'%'";
    const standIn = new StandIn({
      connections: mysqlConnection("shop"),
      handlers: accountHandlers({
        create_mysql_user: () => {
          throw new NativeError(refusal);
        },
      }),
    });
    const { page, context } = await app.open(standIn);
    try {
      const view = await openUsersTab(page);
      await accountRow(page, "app@%").click();
      await view.getByRole("button", { name: "Clonar" }).click();
      const dialog = editor(page, "Clonar usuario");
      const user = dialog.getByLabel("Nombre de usuario");
      await eventually(async () => (await user.inputValue()) === "app_copy", "the profile in the form");
      assert.deepEqual(standIn.callsOf("get_mysql_user_profile"), [{ connectionId: "c-my", user: "app", host: "%" }]);
      assert.equal(await dialog.getByLabel("Contraseña", { exact: true }).inputValue(), "");
      await dialog.getByLabel("Contraseña", { exact: true }).fill("s3cret");
      await dialog.getByLabel("Repetir contraseña").fill("s3cret");
      await dialog.getByRole("button", { name: "Crear usuario" }).click();
      await toasts(page).filter({ hasText: refusal }).waitFor();
      const sent = standIn.callsOf("create_mysql_user")[0].params;
      assert.equal(sent.user, "app_copy");
      assert.deepEqual(sent.database_grants, [
        { database: "shop", privileges: ["SELECT", "INSERT"], grant_option: false },
        { database: "crm", privileges: ["SELECT"], grant_option: true },
      ]);
      assert.deepEqual(sent.ssl_options, { require_type: "ISSUER", issuer: "/CN=ca", subject: "/CN=app", cipher: null });
      assert.equal(await dialog.isVisible(), true);
      assert.equal(await user.inputValue(), "app_copy");
      assert.equal(await dialog.getByLabel("Contraseña", { exact: true }).inputValue(), "s3cret");
      assert.equal(await dialog.getByRole("button", { name: "Crear usuario" }).isEnabled(), true);
      // A press on the backdrop closes it without saving.
      await page.mouse.click(10, 880);
      await dialog.waitFor({ state: "detached" });
      assert.equal(standIn.callsOf("create_mysql_user").length, 1);
    } finally {
      await context.close();
    }
  });

  test("edit: a removed database, cleared limits and globals are sent as removed; an untouched SSL tab sends none", async () => {
    const standIn = new StandIn({ connections: mysqlConnection("shop"), handlers: accountHandlers() });
    const { page, context } = await app.open(standIn);
    try {
      const view = await openUsersTab(page);
      await accountRow(page, "app@%").click();
      await view.getByText("GRANT USAGE ON *.* TO `app`@`%`").waitFor();
      await view.getByRole("button", { name: "Editar" }).click();
      const dialog = editor(page, "Editar usuario");
      await dialog.locator('[data-grant="crm"]').waitFor();
      assert.equal(await dialog.getByLabel("Nombre de usuario").isDisabled(), true);
      assert.equal(await dialog.getByLabel("Desde el host").isDisabled(), true);
      await dialog.getByText("(dejar vacío para no cambiar)").waitFor();
      await dialog.getByRole("button", { name: "Quitar crm" }).click();
      await dialog.getByLabel("PROCESS", { exact: true }).uncheck();
      await dialog.getByRole("tab", { name: "Limitaciones" }).click();
      await dialog.getByLabel("Consultas máx. / hora").fill("");
      await dialog.getByRole("tab", { name: "Opciones SSL" }).click();
      assert.equal(await dialog.getByRole("textbox", { name: "Emisor (ISSUER)" }).inputValue(), "/CN=ca");
      // The requirement's other parts show beside the one it is named by.
      assert.equal(await dialog.getByRole("textbox", { name: "Sujeto (SUBJECT)" }).inputValue(), "/CN=app");
      assert.equal(await dialog.getByRole("textbox", { name: "Cifrado (CIPHER)" }).inputValue(), "");
      await dialog.getByRole("button", { name: "Guardar cambios" }).click();
      await toasts(page).filter({ hasText: "Usuario actualizado" }).waitFor();
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(standIn.callsOf("save_mysql_user"), [
        {
          connectionId: "c-my",
          params: {
            user: "app",
            host: "%",
            password: null,
            password_confirm: null,
            global_privileges: ["USAGE"],
            global_grant_option: false,
            database_grants: [
              { database: "shop", privileges: ["SELECT", "INSERT"], grant_option: false },
              { database: "crm", privileges: [], grant_option: false },
            ],
            resource_limits: { max_questions_per_hour: 0, max_connections_per_hour: 0, max_user_connections: 3 },
            ssl_options: null,
          },
        },
      ]);
      // After an edit the list and the selection's grants load again.
      await eventually(() => standIn.callsOf("list_mysql_users").length === 2, "the list reloaded");
      await eventually(() => standIn.callsOf("get_mysql_user_grants").length === 2, "the grants reloaded");
    } finally {
      await context.close();
    }
  });

  test("a profile that answers after the dialog closed is dropped", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const standIn = new StandIn({
      connections: mysqlConnection("shop"),
      handlers: accountHandlers({
        get_mysql_user_profile: async ({ user, host }) => {
          if (standIn.callsOf("get_mysql_user_profile").length === 1) await held;
          return profileOf(user, host);
        },
      }),
    });
    const { page, context } = await app.open(standIn);
    try {
      const view = await openUsersTab(page);
      await accountRow(page, "app@%").click();
      await view.getByRole("button", { name: "Editar" }).click();
      const dialog = editor(page, "Editar usuario");
      await dialog.getByText("Cargando usuario…").waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Guardar cambios" }).isDisabled(), true);
      await dialog.getByRole("button", { name: "Cancelar" }).click();
      await dialog.waitFor({ state: "detached" });

      await view.getByRole("button", { name: "Agregar", exact: true }).click();
      const fresh = editor(page, "Nuevo usuario MySQL");
      await fresh.waitFor();
      const before = await page.evaluate(() => window.__TESSAROND_BRIDGE__._settledCount());
      release();
      await answersReceived(page, before + 1);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      assert.equal(await fresh.getByLabel("Nombre de usuario").inputValue(), "");
      assert.equal(await fresh.locator('[data-grant="crm"]').count(), 0);
    } finally {
      await context.close();
    }
  });
});
