import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { QueryResult } from "../../src/lib/commands";
import { useFrameStore } from "../../src/lib/frameStore";
import { run_query_with_timeout } from "../../src/lib/queryRunner";
import { new_tab_id, resolve_query_database, useQueryTabStore } from "../../src/lib/queryTabs";
import { useSettingsStore } from "../../src/lib/settingsStore";

const result = (n: number): QueryResult => ({
  columns: ["n"],
  rows: [[String(n)]],
  rows_affected: 0,
  execution_ms: 1,
  is_select: true,
});

/** A stand-in bridge whose answers the test settles by hand. */
function bridge() {
  const calls: { cmd: string; args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] =
    [];
  (globalThis as { window?: unknown }).window = {
    __TESSAROND_BRIDGE__: {
      invoke: (cmd: string, args: Record<string, unknown>) =>
        new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject })),
      listen: () => () => {},
    },
  };
  return calls;
}

const tab = (id: string) => useQueryTabStore.getState().tabs.find((t) => t.id === id);

beforeEach(() => {
  useQueryTabStore.setState({ tabs: [], activeTabId: null });
  useFrameStore.setState({ activeTableView: null, activeDatabaseView: null });
  useSettingsStore.setState({ queryTimeout: 30 });
});

afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as { window?: unknown }).window;
});

describe("query tabs", () => {
  test("a new tab: a 12-character id, Query n, the default text, then the opener's values", () => {
    const store = useQueryTabStore.getState();
    const first = store.addTab();
    const second = store.addTab({ title: "informe", sql: "SELECT 1", connectionId: "c1", database: "shop" });
    expect(first).toMatch(/^[A-Za-z0-9]{12}$/);
    expect(new Set(Array.from({ length: 50 }, new_tab_id)).size).toBe(50);
    expect(tab(first)).toEqual({ id: first, title: "Query 1", sql: "SELECT * FROM " });
    expect(tab(second)).toMatchObject({ title: "informe", sql: "SELECT 1", connectionId: "c1", database: "shop" });
    expect(useQueryTabStore.getState().activeTabId).toBe(second);
    expect(tab(useQueryTabStore.getState().addTab({ title: undefined }))?.title).toBe("Query 3");
  });

  test("closing the active tab activates the last one, not its neighbour", () => {
    const { addTab, closeTab, setActiveTab } = useQueryTabStore.getState();
    const [a, b, c, d] = [addTab(), addTab(), addTab(), addTab()];
    setActiveTab(b);
    closeTab(b);
    expect(useQueryTabStore.getState().activeTabId).toBe(d);
    closeTab(a);
    expect(useQueryTabStore.getState().activeTabId).toBe(d);
    closeTab(d);
    closeTab(c);
    expect(useQueryTabStore.getState()).toMatchObject({ tabs: [], activeTabId: null });
  });

  test.each([
    ["its own database, trimmed", { connectionId: "c1", database: "  app " }, "app"],
    ["the table view's on the same connection", { connectionId: "c1", database: " " }, "ventas"],
    ["the database view's when the table view is elsewhere", { connectionId: "c2" }, "otra"],
    ["none on a third connection", { connectionId: "c3" }, null],
    ["none without a connection", { database: "" }, null],
  ])("the database a tab runs in: %s", (_what, t, db) => {
    const tableView = { connectionId: "c1", database: "ventas", table: "pedidos" };
    const databaseView = { connectionId: "c2", database: "otra" };
    expect(resolve_query_database(t, tableView, databaseView)).toBe(db);
  });
});

describe("running a tab", () => {
  test("sends the whole text or the selection, in the resolved database, with the setting of the moment", async () => {
    const calls = bridge();
    const { addTab, executeQuery, executeSelection } = useQueryTabStore.getState();
    const id = addTab({ sql: "SELECT 1;\nSELECT 2", connectionId: "c1" });
    useFrameStore.setState({ activeDatabaseView: { connectionId: "c1", database: "shop" } });
    useSettingsStore.setState({ queryTimeout: 0 });
    const whole = executeQuery(id);
    expect(tab(id)).toMatchObject({ running: true });
    calls[0]!.resolve(result(1));
    await whole;
    useSettingsStore.setState({ queryTimeout: 60 });
    const part = executeSelection(id, "SELECT 2", 2);
    calls[1]!.reject("Consulta vacía");
    await part;
    expect(calls.map((c) => c.args)).toEqual([
      { connectionId: "c1", database: "shop", sql: "SELECT 1;\nSELECT 2", timeoutSec: 0 },
      { connectionId: "c1", database: "shop", sql: "SELECT 2", timeoutSec: 60, firstLine: 2 },
    ]);
    // The failure is shown; the older result stays under it.
    expect(tab(id)).toMatchObject({ running: false, error: "Consulta vacía", result: result(1) });
  });

  test("a tab without a connection does not run", async () => {
    const calls = bridge();
    const id = useQueryTabStore.getState().addTab();
    await useQueryTabStore.getState().executeQuery(id);
    expect(calls).toEqual([]);
    expect(tab(id)?.running).toBeUndefined();
  });

  test("of two runs of a tab only the newer answer counts, and it runs until that one settles", async () => {
    const calls = bridge();
    const { addTab, executeQuery } = useQueryTabStore.getState();
    const id = addTab({ connectionId: "c1" });
    const older = executeQuery(id);
    const newer = executeQuery(id);
    calls[1]!.resolve(result(2));
    await newer;
    calls[0]!.resolve(result(1));
    await older;
    expect(tab(id)).toMatchObject({ running: false, result: result(2) });

    const first = executeQuery(id);
    const second = executeQuery(id);
    calls[2]!.resolve(result(3));
    await first;
    expect(tab(id)).toMatchObject({ running: true, result: result(2) });
    calls[3]!.reject("falló");
    await second;
    expect(tab(id)).toMatchObject({ running: false, error: "falló" });
  });

  test("an answer that arrives after its tab closed changes nothing", async () => {
    const calls = bridge();
    const { addTab, executeQuery, closeTab } = useQueryTabStore.getState();
    const keep = addTab({ connectionId: "c1" });
    const gone = addTab({ connectionId: "c1" });
    const run = executeQuery(gone);
    closeTab(gone);
    calls[0]!.resolve(result(1));
    await run;
    expect(useQueryTabStore.getState().tabs.map((t) => t.id)).toEqual([keep]);
  });
});

describe("the client timer", () => {
  const settle = () => {
    const seen: unknown[] = [];
    return { seen, on: (p: Promise<unknown>) => p.then((v) => seen.push(["ok", v]), (e: unknown) => seen.push(["err", String(e)])) };
  };

  test("with a limit it fires 5 s after the native one, naming the setting", async () => {
    vi.useFakeTimers();
    const calls = bridge();
    const { seen, on } = settle();
    void on(run_query_with_timeout({ connectionId: "c1", sql: "SELECT SLEEP(99)" }, 2));
    await vi.advanceTimersByTimeAsync(6999);
    expect(seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual([["err", "Error: La consulta superó el tiempo límite (2s)."]]);
    expect(calls[0]!.args).toEqual({ connectionId: "c1", database: null, sql: "SELECT SLEEP(99)", timeoutSec: 2 });
  });

  test("the native answer at the limit wins, and the timer is gone", async () => {
    vi.useFakeTimers();
    const calls = bridge();
    const { seen, on } = settle();
    const done = on(run_query_with_timeout({ connectionId: "c1", sql: "SELECT 1" }, 30));
    await vi.advanceTimersByTimeAsync(30_000);
    calls[0]!.reject("La consulta superó el tiempo límite (30s). Revisa el plan de ejecución o aumenta el timeout en Ajustes.");
    await done;
    expect(seen).toEqual([
      ["err", "La consulta superó el tiempo límite (30s). Revisa el plan de ejecución o aumenta el timeout en Ajustes."],
    ]);
    expect(vi.getTimerCount()).toBe(0);
  });

  test("a limit of 0 starts no timer: the answer is awaited however long it takes", async () => {
    vi.useFakeTimers();
    const calls = bridge();
    const { seen, on } = settle();
    const done = on(run_query_with_timeout({ connectionId: "c1", database: "db", sql: "SELECT 1" }, 0));
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(seen).toEqual([]);
    calls[0]!.resolve(result(1));
    await done;
    expect(seen).toEqual([["ok", result(1)]]);
  });

  test("a tab shows the timer's message with its Error: prefix", async () => {
    vi.useFakeTimers();
    bridge();
    useSettingsStore.setState({ queryTimeout: 10 });
    const id = useQueryTabStore.getState().addTab({ connectionId: "c1" });
    const run = useQueryTabStore.getState().executeQuery(id);
    await vi.advanceTimersByTimeAsync(15_000);
    await run;
    expect(tab(id)).toMatchObject({ running: false, error: "Error: La consulta superó el tiempo límite (10s)." });
  });
});
