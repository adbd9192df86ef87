import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { useToastStore } from "../../src/lib/toastStore";

const initial = useToastStore.getState();

beforeEach(() => {
  vi.useFakeTimers();
  useToastStore.setState(initial, true);
});
afterEach(() => {
  vi.useRealTimers();
});

const messages = () => useToastStore.getState().toasts.map((t) => t.message);

describe("toasts", () => {
  test("each toast disappears 4 s after its own creation", () => {
    const { addToast } = useToastStore.getState();
    addToast("uno");
    vi.advanceTimersByTime(1000);
    addToast("dos", "error");
    expect(useToastStore.getState().toasts.map((t) => [t.message, t.type, t.durationMs])).toEqual([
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
    const { addToast } = useToastStore.getState();
    addToast("uno");
    addToast("dos");
    const [first] = useToastStore.getState().toasts;
    useToastStore.getState().removeToast(first!.id);
    expect(messages()).toEqual(["dos"]);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(4000);
    expect(messages()).toEqual([]);
  });

  test("a download toast carries its path and lasts 12 s", () => {
    useToastStore.getState().addDownloadToast("/home/ana/Descargas/backup.sql.gz");
    expect(useToastStore.getState().toasts[0]).toMatchObject({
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
    for (let i = 0; i < 50; i++) useToastStore.getState().addToast(`t${i}`);
    const ids = useToastStore.getState().toasts.map((t) => t.id);
    expect(new Set(ids).size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[0-9a-z]+$/);
  });
});
