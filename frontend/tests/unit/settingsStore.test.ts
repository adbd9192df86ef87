import { describe, expect, test } from "vitest";
import { DEFAULT_SETTINGS, SETTINGS_KEY, createSettingsStore, loadSettings } from "../../src/lib/settingsStore";

class MemoryStorage {
  map = new Map<string, string>();
  failWrites = false;
  getItem(k: string) {
    return this.map.has(k) ? (this.map.get(k) as string) : null;
  }
  setItem(k: string, v: string) {
    if (this.failWrites) throw new Error("QuotaExceededError");
    this.map.set(k, v);
  }
  removeItem(k: string) {
    if (this.failWrites) throw new Error("SecurityError");
    this.map.delete(k);
  }
}

function storageWith(text?: string) {
  const s = new MemoryStorage();
  if (text !== undefined) s.map.set(SETTINGS_KEY, text);
  return s;
}

describe("loading the settings", () => {
  test.each([
    ["missing entry", undefined, {}],
    ["text that is not JSON", "{not json", {}],
    ["JSON that is not an object", "[1,2]", {}],
    ["JSON null", "null", {}],
    ["one stored key", '{"queryTimeout":60}', { queryTimeout: 60 }],
    // Stored values are taken as they are, without any range or type check.
    ["hand-edited values", '{"queryTimeout":"30","fontSize":2.5}', { queryTimeout: "30", fontSize: 2.5 }],
  ])("%s", (_name, text, expected) => {
    const loaded = loadSettings(() => storageWith(text));
    expect(loaded).toEqual({ ...DEFAULT_SETTINGS, ...expected, showSettings: false });
  });

  test("a stored open dialog is closed at load", () => {
    expect(loadSettings(() => storageWith('{"showSettings":true}')).showSettings).toBe(false);
  });

  test("storage that throws gives the defaults", () => {
    const loaded = loadSettings(() => {
      throw new Error("SecurityError");
    });
    expect(loaded).toEqual({ ...DEFAULT_SETTINGS, showSettings: false });
  });
});

describe("changing the settings", () => {
  test("update writes all eight settings and the open flag; a not-JSON entry is replaced", () => {
    const storage = storageWith("garbage");
    const store = createSettingsStore(() => storage);
    store.getState().update({ warnAboveRows: 10000 });
    const written = JSON.parse(storage.getItem(SETTINGS_KEY) as string) as Record<string, unknown>;
    expect(Object.keys(written).sort()).toEqual([...Object.keys(DEFAULT_SETTINGS), "showSettings"].sort());
    expect(written).toMatchObject({ warnAboveRows: 10000, queryTimeout: 30, showSettings: false });
    expect(createSettingsStore(() => storage).getState().warnAboveRows).toBe(10000);
  });

  test("a failed write keeps the new values for this run", () => {
    const storage = storageWith('{"queryTimeout":60}');
    storage.failWrites = true;
    const store = createSettingsStore(() => storage);
    store.getState().update({ queryTimeout: 120 });
    expect(store.getState().queryTimeout).toBe(120);
    expect(storage.getItem(SETTINGS_KEY)).toBe('{"queryTimeout":60}');
    store.getState().reset();
    expect(store.getState().queryTimeout).toBe(30);
  });

  test("reset removes the entry and lays the defaults, leaving the dialog as it is", () => {
    const storage = storageWith('{"queryTimeout":60,"editorTheme":"vs"}');
    const store = createSettingsStore(() => storage);
    store.getState().openSettings();
    store.getState().reset();
    expect(storage.getItem(SETTINGS_KEY)).toBeNull();
    expect(store.getState()).toMatchObject({ ...DEFAULT_SETTINGS, showSettings: true });
  });
});
