import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { NativeError, StandIn, connectionView, eventually, screenshot, useBrowser } from "./harness.mjs";

const app = useBrowser();

function proc(id, db, command, category, extra = {}) {
  return { id, user: "app", host: "10.0.0.5:5000", db, command, time: 3, state: "executing", info: "SELECT 1", category, ...extra };
}

export function mysqlSnapshot(n = 0) {
  return {
    collected_at_ms: 1_700_000_000_000 + n * 5000,
    server_version: "10.11.19-MariaDB",
    uptime_seconds: 90061,
    metrics: [
      { key: "Uptime", label: "Uptime", value: "1d 1h 1m", raw: "90061", group: "server" },
      { key: "Bytes_received", label: "Recibidos", value: "1.0 KB", raw: "1024", group: "traffic" },
      { key: "Threads_connected", label: "Conectados", value: "4", raw: "4", group: "connections" },
      { key: "Com_select", label: "SELECT", value: "12", raw: "12", group: "queries" },
      { key: "Max_used_connections", label: "Máx. usadas", value: "9", raw: "9", group: "connections" },
      { key: "Questions", label: "Consultas", value: "77", raw: "77", group: "queries" },
      { key: "Odd", label: "Rara", value: "1", raw: "1", group: "misc" },
    ],
    processes: [proc(7, "shop", "Query", "running"), proc(8, null, "Sleep", "idle", { host: "", info: null, state: "" })],
    query_queue: {
      threads_running: 2,
      threads_connected: 4,
      table_locks_waited: 5,
      running: [proc(7, "shop", "Query", "running"), proc(9, "Shop", "Query", "running"), proc(10, "other", "Query", "running")],
      waiting: [proc(11, null, "Query", "waiting")],
      queued: [],
    },
    database: { name: "shop", size_bytes: 2048, table_count: 3, total_rows_approx: 1234567 },
  };
}

function pgSnapshot() {
  return {
    ...mysqlSnapshot(),
    server_version: "PostgreSQL 15.20",
    metrics: [
      { key: "numbackends", label: "Backends", value: "3", raw: "3", group: "connections" },
      { key: "xact_commit", label: "Commits", value: "10", raw: "10", group: "transactions" },
      { key: "blks_hit", label: "Aciertos", value: "99", raw: "99", group: "cache" },
      { key: "deadlocks", label: "Deadlocks", value: "0", raw: "0", group: "transactions" },
      { key: "tup_fetched", label: "Leídas", value: "5", raw: "5", group: "queries" },
    ],
    database: null,
  };
}

function monitorStandIn() {
  const standIn = new StandIn({
    connections: [
      connectionView({ id: "c-my", name: "Ventas", database: "shop", is_connected: true }),
      connectionView({ id: "c-pg", name: "Analítica", db_type: "postgresql", port: 5432, is_connected: true }),
    ],
    handlers: {
      get_database_monitor: async ({ connectionId }, s) => {
        if (s.gate) await s.gate;
        return connectionId === "c-pg" ? pgSnapshot() : mysqlSnapshot(s.callsOf("get_database_monitor").length);
      },
    },
  });
  return standIn;
}

const row = (page, id) => page.locator(`[data-connection-id="${id}"] [data-testid="connection-row"]`);
/** Picks a connection in the sidebar, then the monitor (a default database opens its screen first). */
async function watch(page, id) {
  await row(page, id).click();
  await page.getByRole("tab", { name: "Monitor", exact: true }).click();
}
const refresh = (page) => page.locator("[data-screen='MonitorView']").getByRole("button", { name: "Actualizar" });
const calls = (standIn) => standIn.callsOf("get_database_monitor").length;

describe("monitor", () => {
  test("tabs, the timer on two tabs, Auto 5s, a skipped tick and the users' tab", async () => {
    const standIn = monitorStandIn();
    const { page, context, errors } = await app.open(standIn, { clock: true });
    try {
      await page.getByRole("tab", { name: "Monitor", exact: true }).click();
      await page.getByText("Monitor de base de datos").waitFor();
      assert.equal(calls(standIn), 0);

      await watch(page, "c-my");
      await eventually(() => calls(standIn) === 1, "first load");
      assert.deepEqual(standIn.callsOf("get_database_monitor")[0], { connectionId: "c-my", database: "shop" });
      const tabs = await page.locator("[data-screen='MonitorView'] [role='tab']").allInnerTexts();
      assert.deepEqual(tabs, ["Rendimiento", "Cola de consultas", "Usuarios y permisos"]);

      // Cards: "Tiempo activo" first, then the summary keys in snapshot order.
      await page.getByTestId("monitor-card").first().waitFor();
      const cards = await page.getByTestId("monitor-card").allInnerTexts();
      assert.deepEqual(
        cards.map((c) => c.split("\n")[0]),
        ["Tiempo activo", "Conectados", "Consultas"],
      );
      assert.match(cards[0], /1d 1h 1m/);
      const groups = await page.getByTestId("monitor-group").evaluateAll((els) => els.map((e) => e.querySelector("h3").textContent));
      assert.deepEqual(groups, ["Tráfico", "Consultas", "Conexiones", "misc"]);
      assert.equal(await page.getByTitle("1024", { exact: true }).count(), 1);
      assert.match(await page.getByTestId("monitor-database").innerText(), /Base de datos: shop[\s\S]*2\.0 KB[\s\S]*3[\s\S]*1\.234\.567/);
      assert.equal(await page.getByTestId("monitor-process-title").innerText(), "Procesos activos (2)");
      assert.match(await page.locator("[data-process='8']").innerText(), /—\s+—\s+Sleep\s+3s\s+—\s+—/);
      await screenshot(page, "monitor-mysql");

      // The timer on "Rendimiento".
      await page.clock.fastForward(5000);
      await eventually(() => calls(standIn) === 2, "tick on Rendimiento");

      // And on "Cola de consultas": the database filter keeps shop and Shop.
      await page.getByRole("tab", { name: "Cola de consultas" }).click();
      await page.clock.fastForward(5000);
      await eventually(() => calls(standIn) === 3, "tick on Cola de consultas");
      const running = page.locator("[data-queue-section='Ejecutándose']");
      assert.match(await running.locator("h3").innerText(), /Ejecutándose \(2\)/);
      assert.equal(await running.locator("[data-process='10']").count(), 0);
      assert.match(await page.locator("[data-queue-section='Pendientes']").innerText(), /No hay consultas pendientes/);
      const qcards = await page.getByTestId("queue-card").allInnerTexts();
      assert.match(qcards[0], /Ejecutándose\s+2\s+2 hilos en servidor/);
      assert.match(qcards[3], /Bloqueos tabla \(total\)\s+5\s+4 conexiones/);

      // Users: the accounts view, no timer.
      await page.getByRole("tab", { name: "Usuarios y permisos" }).click();
      await page.locator("[data-screen='MysqlUsersView']").waitFor();
      await eventually(() => standIn.callsOf("list_mysql_users").length === 1, "the accounts listed");
      assert.deepEqual(standIn.callsOf("list_mysql_users"), [{ connectionId: "c-my", database: "shop" }]);
      await page.clock.fastForward(15000);
      await page.getByRole("tab", { name: "Rendimiento" }).click();
      assert.equal(calls(standIn), 3);

      // "Auto 5s" cleared stops it; ticked again restarts it.
      await page.getByLabel("Auto 5s").uncheck();
      await page.clock.fastForward(15000);
      assert.equal(calls(standIn), 3);
      await page.getByLabel("Auto 5s").check();
      await page.clock.fastForward(5000);
      await eventually(() => calls(standIn) === 4, "tick after Auto 5s");

      // A load that hangs: the ticks meanwhile send nothing, "Actualizar" stays disabled.
      let release;
      standIn.gate = new Promise((r) => (release = r));
      await page.clock.fastForward(5000);
      await eventually(() => calls(standIn) === 5, "hanging load");
      await eventually(() => refresh(page).isDisabled(), "Actualizar disabled");
      await page.clock.fastForward(15000);
      assert.equal(calls(standIn), 5);
      standIn.gate = null;
      release();
      await eventually(() => refresh(page).isEnabled(), "Actualizar enabled");
      await page.clock.fastForward(5000);
      await eventually(() => calls(standIn) === 6, "tick after the answer");

      // On PostgreSQL the users' tab goes, and the monitor returns to "Rendimiento".
      await page.getByRole("tab", { name: "Usuarios y permisos" }).click();
      await row(page, "c-pg").click();
      await eventually(
        async () => (await page.locator("[data-screen='MonitorView'] [role='tab']").allInnerTexts()).join("|") === "Rendimiento|Cola de consultas",
        "two tabs",
      );
      assert.equal(await page.getByRole("tab", { name: "Rendimiento" }).getAttribute("aria-selected"), "true");
      await eventually(async () => (await page.getByTestId("monitor-version").count()) === 1 && /PostgreSQL/.test(await page.getByTestId("monitor-version").innerText()), "PostgreSQL snapshot");
      const pgCards = await page.getByTestId("monitor-card").allInnerTexts();
      assert.deepEqual(pgCards.map((c) => c.split("\n")[0]), ["Tiempo activo", "Backends", "Commits", "Deadlocks"]);
      const pgGroups = await page.getByTestId("monitor-group").evaluateAll((els) => els.map((e) => e.querySelector("h3").textContent));
      assert.deepEqual(pgGroups, ["Caché", "Actividad SQL"]);
      assert.match(await page.getByTestId("monitor-process-title").innerText(), /^Actividad \(pg_stat_activity\)/);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("a change of context drops the older answer; a failure keeps the snapshot and toasts", async () => {
    const standIn = monitorStandIn();
    let releaseMy;
    let fail = false;
    standIn.handlers.get_database_monitor = async ({ connectionId }) => {
      if (connectionId === "c-my" && !fail) {
        await new Promise((r) => (releaseMy = r));
        return mysqlSnapshot();
      }
      if (fail) throw new NativeError("Lost connection to server");
      return pgSnapshot();
    };
    const { page, context, errors } = await app.open(standIn);
    try {
      await watch(page, "c-my");
      await eventually(() => releaseMy, "MySQL load under way");
      await row(page, "c-pg").click();
      await eventually(() => calls(standIn) === 2, "PostgreSQL load");
      await page.getByTestId("monitor-version").waitFor();
      releaseMy();
      await page.waitForTimeout(100);
      assert.match(await page.getByTestId("monitor-version").innerText(), /PostgreSQL 15\.20/);

      fail = true;
      await refresh(page).click();
      await page.locator("[data-screen='MonitorView'] [role='alert']").filter({ hasText: "Lost connection to server" }).waitFor();
      assert.match(await page.getByTestId("monitor-version").innerText(), /PostgreSQL 15\.20/);
      await page.locator("[data-toast-type='error']").filter({ hasText: "Lost connection to server" }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("SQLite: its placeholder, and no call", async () => {
    const standIn = new StandIn({
      connections: [
        connectionView({ id: "c-lite", name: "Local", db_type: "sqlite", host: "/tmp/a.db", database: "main", is_connected: true }),
      ],
      handlers: { get_database_monitor: () => mysqlSnapshot() },
    });
    const { page, context } = await app.open(standIn);
    try {
      await watch(page, "c-lite");
      await page.getByText("Monitor no disponible para SQLite").waitFor();
      await page.getByText("Los archivos SQLite locales no exponen estadísticas de servidor como MySQL o PostgreSQL.").waitFor();
      assert.equal(calls(standIn), 0);
    } finally {
      await context.close();
    }
  });
});
