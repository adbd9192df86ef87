import { create, type StoreApi, type UseBoundStore } from "zustand";

export const SETTINGS_KEY = "tessarond_settings";

export interface Settings {
  defaultRowLimit: number;
  warnAboveRows: number;
  queryTimeout: number;
  fontSize: number;
  editorTheme: string;
  editorWordWrap: boolean;
  showRowNumbers: boolean;
  confirmDestructive: boolean;
}

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  defaultRowLimit: 1000,
  warnAboveRows: 5000,
  queryTimeout: 30,
  fontSize: 13,
  editorTheme: "vs-dark",
  editorWordWrap: true,
  showRowNumbers: true,
  confirmDestructive: true,
});

export interface SettingsState extends Settings {
  showSettings: boolean;
  openSettings: () => void;
  closeSettings: () => void;
  update: (partial: Partial<Settings>) => void;
  reset: () => void;
}

type StorageLike = Pick<Storage, "getItem" | "setItem" | "removeItem">;

/**
 * Reads the stored settings over the defaults. Stored keys win as they are
 * (hand-edited values included); a missing entry, unreadable storage or text
 * that is not a JSON object gives the defaults.
 */
export function loadSettings(storage: () => StorageLike | undefined): Settings & { showSettings: false } {
  let stored: unknown = null;
  try {
    const text = storage()?.getItem(SETTINGS_KEY);
    if (typeof text === "string") stored = JSON.parse(text);
  } catch {
    stored = null;
  }
  const merged =
    stored !== null && typeof stored === "object" && !Array.isArray(stored)
      ? { ...DEFAULT_SETTINGS, ...(stored as Partial<Settings>) }
      : { ...DEFAULT_SETTINGS };
  return { ...merged, showSettings: false };
}

function persistedPart(s: SettingsState): Settings & { showSettings: boolean } {
  return {
    defaultRowLimit: s.defaultRowLimit,
    warnAboveRows: s.warnAboveRows,
    queryTimeout: s.queryTimeout,
    fontSize: s.fontSize,
    editorTheme: s.editorTheme,
    editorWordWrap: s.editorWordWrap,
    showRowNumbers: s.showRowNumbers,
    confirmDestructive: s.confirmDestructive,
    showSettings: s.showSettings,
  };
}

export function createSettingsStore(storage: () => StorageLike | undefined): UseBoundStore<StoreApi<SettingsState>> {
  return create<SettingsState>()((set, get) => ({
    ...loadSettings(storage),
    openSettings: () => set({ showSettings: true }),
    closeSettings: () => set({ showSettings: false }),
    update: (partial) => {
      set(partial);
      try {
        storage()?.setItem(SETTINGS_KEY, JSON.stringify(persistedPart(get())));
      } catch {
        // The new values stay in force for this run.
      }
    },
    reset: () => {
      try {
        storage()?.removeItem(SETTINGS_KEY);
      } catch {
        // Nothing to undo: the defaults apply either way.
      }
      set({ ...DEFAULT_SETTINGS });
    },
  }));
}

export const useSettingsStore = createSettingsStore(() =>
  typeof window === "undefined" ? undefined : window.localStorage,
);
