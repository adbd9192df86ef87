import { afterEach, describe, expect, test, vi } from "vitest";
import { clampMenuPosition, placeSubmenu } from "../../src/app/ContextMenu";
import { tabTitleFor } from "../../src/app/OpenSqlFileDialog";
import { isReloadKey } from "../../src/lib/keys";
import { run_query_with_timeout } from "../../src/lib/queryRunner";
import { ZOOM_START, ZOOM_STEPS, zoomStepForKey, zoomStepForWheel } from "../../src/lib/zoom";

describe("interface zoom steps", () => {
  const press = (keys: string[]) => keys.reduce((i, k) => zoomStepForKey(i, k) ?? i, ZOOM_START);

  test("up stops at 1.5, down at 0.7, 0 returns to 1; other keys are not zoom keys", () => {
    expect(ZOOM_STEPS[press(Array<string>(9).fill("="))]).toBe(1.5);
    expect(ZOOM_STEPS[press(Array<string>(5).fill("-"))]).toBe(0.7);
    expect(ZOOM_STEPS[press(["+", "+", "0"])]).toBe(1);
    expect(zoomStepForKey(4, "r")).toBeNull();
    expect(zoomStepForKey(4, "_")).toBeNull();
  });

  test("wheel: a negative delta goes up, anything else down", () => {
    expect(ZOOM_STEPS[zoomStepForWheel(4, -1)]).toBe(1.1);
    expect(ZOOM_STEPS[zoomStepForWheel(4, 0)]).toBe(0.9);
    expect(ZOOM_STEPS[zoomStepForWheel(0, 5)]).toBe(0.7);
  });
});

describe("reload keys", () => {
  test.each([
    [{ key: "F5", ctrlKey: false, metaKey: false }, true],
    [{ key: "F5", ctrlKey: true, metaKey: false }, true],
    [{ key: "r", ctrlKey: true, metaKey: false }, true],
    [{ key: "R", ctrlKey: true, metaKey: false }, true],
    [{ key: "r", ctrlKey: false, metaKey: true }, true],
    [{ key: "r", ctrlKey: false, metaKey: false }, false],
    [{ key: "F6", ctrlKey: false, metaKey: false }, false],
  ])("%j is a reload key: %s", (e, expected) => {
    expect(isReloadKey(e)).toBe(expected);
  });
});

describe("context menu placement", () => {
  test("a menu opened 10 px from the right edge moves left to keep 8 px", () => {
    expect(clampMenuPosition(1430, 100, 200, 120, 1440, 900)).toEqual({ left: 1232, top: 100 });
    expect(clampMenuPosition(2, 880, 200, 120, 1440, 900)).toEqual({ left: 8, top: 772 });
    // Taller than the window: pinned 8 px from the top.
    expect(clampMenuPosition(100, 100, 200, 950, 1440, 900).top).toBe(8);
  });

  test("a submenu opens right of its entry, or left of it near the right edge", () => {
    expect(placeSubmenu({ left: 100, right: 300, top: 50 }, 180, 100, 1440, 900)).toEqual({ left: 298, top: 50 });
    expect(placeSubmenu({ left: 1200, right: 1400, top: 50 }, 180, 100, 1440, 900)).toEqual({ left: 1022, top: 50 });
    expect(placeSubmenu({ left: 100, right: 300, top: 850 }, 180, 100, 1440, 900)).toEqual({ left: 298, top: 792 });
  });
});

describe("SQL file tab titles", () => {
  test.each([
    ["C:\\x\\Ventas.SQL", "Ventas"],
    ["/home/ana/informe.sql", "informe"],
    ["/home/ana/a.sql.sql", "a.sql"],
    ["/home/ana/.sql", ""],
  ])("%s gives %j", (path, title) => {
    expect(tabTitleFor(path)).toBe(title);
  });
});

describe("query runner", () => {
  afterEach(() => {
    vi.useRealTimers();
    delete (globalThis as { window?: unknown }).window;
  });

  function bridgeAnswering(answer: () => Promise<unknown>) {
    const calls: unknown[] = [];
    (globalThis as { window?: unknown }).window = {
      __TESSAROND_BRIDGE__: {
        invoke: (cmd: string, args: unknown) => {
          calls.push([cmd, args]);
          return answer();
        },
        listen: () => () => {},
      },
    };
    return calls;
  }

  test("its own timer rejects with an Error shown as 'Error: …', never before 5 s", async () => {
    vi.useFakeTimers();
    const calls = bridgeAnswering(() => new Promise(() => {}));
    const run = run_query_with_timeout({ connectionId: "c1", sql: "SELECT SLEEP(99)" }, 2);
    const settled = vi.fn();
    run.catch(settled);
    await vi.advanceTimersByTimeAsync(4999);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toHaveBeenCalledOnce();
    expect(String(settled.mock.calls[0]![0])).toBe("Error: La consulta superó el tiempo límite (2s).");
    expect(calls).toEqual([
      ["execute_query", { connectionId: "c1", database: null, sql: "SELECT SLEEP(99)", timeoutSec: 2 }],
    ]);
  });

  test("a native failure arrives as the native text and clears the timer", async () => {
    vi.useFakeTimers();
    bridgeAnswering(() => Promise.reject("Consulta vacía"));
    await expect(run_query_with_timeout({ connectionId: "c1", database: "db", sql: "" }, 30)).rejects.toBe("Consulta vacía");
    expect(vi.getTimerCount()).toBe(0);
  });
});
