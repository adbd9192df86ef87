import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { useUiStore } from "../../src/lib/uiStore";

const initial = useUiStore.getState();

beforeEach(() => {
  vi.useFakeTimers();
  useUiStore.setState(initial, true);
});
afterEach(() => {
  vi.useRealTimers();
});

const messages = () => useUiStore.getState().toasts.map((t) => t.message);

describe("toasts", () => {
  test("each toast disappears 4 s after its own creation", () => {
    const { addToast } = useUiStore.getState();
    addToast("uno");
    vi.advanceTimersByTime(1000);
    addToast("dos", "error");
    expect(useUiStore.getState().toasts.map((t) => [t.message, t.type, t.durationMs])).toEqual([
      ["uno", "info", 4000],
      ["dos", "error", 4000],
    ]);
    vi.advanceTimersByTime(2999);
    expect(messages()).toEqual(["uno", "dos"]);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual(["dos"]);
    vi.advanceTimersByTime(1000);
    expect(messages()).toEqual([]);
  });

  test("closing one early leaves the other's timer alone", () => {
    const { addToast } = useUiStore.getState();
    addToast("uno");
    addToast("dos");
    const [first] = useUiStore.getState().toasts;
    useUiStore.getState().removeToast(first!.id);
    expect(messages()).toEqual(["dos"]);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(4000);
    expect(messages()).toEqual([]);
  });

  test("a download toast carries its path and lasts 12 s", () => {
    useUiStore.getState().addDownloadToast("/home/ana/Descargas/backup.sql.gz");
    expect(useUiStore.getState().toasts[0]).toMatchObject({
      message: "Backup descargado correctamente",
      type: "success",
      durationMs: 12000,
      detailPath: "/home/ana/Descargas/backup.sql.gz",
      actionPath: "/home/ana/Descargas/backup.sql.gz",
      actionLabel: "Abrir carpeta",
    });
    vi.advanceTimersByTime(11999);
    expect(messages()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(messages()).toHaveLength(0);
  });

  test("ids are base-36 texts, unique among the toasts shown", () => {
    for (let i = 0; i < 50; i++) useUiStore.getState().addToast(`t${i}`);
    const ids = useUiStore.getState().toasts.map((t) => t.id);
    expect(new Set(ids).size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[0-9a-z]+$/);
  });
});

describe("views and dialogs", () => {
  test("opening a table points the monitor at its connection and database", () => {
    useUiStore.getState().openTable("c1", "shop", "pedidos");
    expect(useUiStore.getState()).toMatchObject({
      activeView: "table",
      activeTableView: { connectionId: "c1", database: "shop", table: "pedidos" },
      activeDatabaseView: { connectionId: "c1", database: "shop" },
      monitorContext: { connectionId: "c1", database: "shop" },
    });
  });

  test("openConnectionModal takes only an id; anything else opens a new connection", () => {
    const { openConnectionModal } = useUiStore.getState();
    openConnectionModal("c9");
    expect(useUiStore.getState().editingConnectionId).toBe("c9");
    // A click handler passed directly would hand over its event object.
    (openConnectionModal as (x: unknown) => void)({ type: "click" });
    expect(useUiStore.getState()).toMatchObject({ showConnectionModal: true, editingConnectionId: null });
    useUiStore.getState().closeConnectionModal();
    expect(useUiStore.getState()).toMatchObject({ showConnectionModal: false, editingConnectionId: null });
  });
});
