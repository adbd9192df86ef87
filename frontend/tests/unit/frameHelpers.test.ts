import { describe, expect, test } from "vitest";
import { clampMenuPosition, placeSubmenu } from "../../src/app/ContextMenu";
import { tabTitleFor } from "../../src/app/OpenSqlFileDialog";
import { isReloadKey } from "../../src/lib/keys";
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
