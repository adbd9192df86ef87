// The one place that talks to the window shell's bridge object. Screens call
// the native commands through the typed `invoke` of commands.ts (built on the
// one here), the window shell's own calls through the helpers below, and
// subscribe to events through `listen`; nothing else may touch
// `window.__TESSAROND_BRIDGE__`.

export type Unlisten = () => void;

interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
}

declare global {
  interface Window {
    __TESSAROND_BRIDGE__?: ShellBridge;
  }
}

function bridgeObject(): ShellBridge | undefined {
  if (typeof window === "undefined") return undefined;
  const b = window.__TESSAROND_BRIDGE__;
  return typeof b === "object" && b !== null ? b : undefined;
}

/** True when the page runs inside the window shell; decided once at load. */
export const in_shell: boolean = bridgeObject() !== undefined;

const NOT_IN_SHELL = "No disponible fuera de la aplicación";

/**
 * Calls a native command. Resolves with the parsed JSON result (null when the
 * command has none) and rejects with the native message text, unchanged.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridgeObject();
  if (!b) return Promise.reject(NOT_IN_SHELL);
  let answer: Promise<unknown>;
  try {
    answer = b.invoke(cmd, args);
  } catch (e) {
    return Promise.reject(typeof e === "string" ? e : String(e));
  }
  return answer.then((value) => (value === undefined ? null : value) as T);
}

/**
 * The columns behind a large result's rows. The shell hands a large result
 * over in columns; its `rows` still read as a list of lists, each row made
 * when it is read, and this reads single cells without making rows.
 */
export interface TableColumns {
  readonly rowCount: number;
  readonly columnCount: number;
  /** The cell's text, null for SQL NULL, undefined outside the table. */
  cell(row: number, column: number): string | null | undefined;
  /**
   * The bytes of a cell's text (UTF-8), read without making the text: the
   * array that holds them, with the cell's from `span[0]` up to `span[1]`;
   * null for SQL NULL, undefined outside the table. The array is the
   * table's own, to be read at once and never changed.
   */
  bytesOf(row: number, column: number, span: Uint32Array): Uint8Array | null | undefined;
  /**
   * Pushes to `out`, in order, the rows from `from` up to `to` that hold
   * `needle` (lower-case) in some cell lower-cased, as
   * `cell.toLowerCase().includes(needle)` finds it; reads the cells' bytes.
   */
  search(needle: string, from: number, to: number, out: number[]): void;
  /** Lets the result's memory go at once: for a result nothing shows or reads any more. */
  release(): void;
}

const TABLE = Symbol.for("tessarond.table");

/** The columns behind `rows` when the shell handed them over so; null for a plain list. */
export function table_of(rows: unknown): TableColumns | null {
  if (typeof rows !== "object" || rows === null) return null;
  const table = (rows as { [TABLE]?: unknown })[TABLE];
  return typeof table === "object" && table !== null ? (table as TableColumns) : null;
}

/** Subscribes to a native event; returns the function that unsubscribes. */
export function listen(event: string, handler: (payload: unknown) => void): Unlisten {
  const b = bridgeObject();
  if (!b) return () => {};
  try {
    return b.listen(event, handler);
  } catch (e) {
    console.error(`listen ${event}:`, e);
    return () => {};
  }
}

/** How a caught failure is shown: native messages unchanged, front-end errors as "Error: …". */
export function errorText(e: unknown): string {
  return String(e);
}

export const CONNECTIONS_CHANGED = "tessarond://connections-changed";
/** Sent by the shell after the window changed size or maximised state. */
export const WINDOW_RESIZED = "tessarond://window-resized";

// Window operations of the current window.
export const appWindow = {
  startDragging: () => invoke<null>("plugin:window|start_dragging"),
  minimize: () => invoke<null>("plugin:window|minimize"),
  toggleMaximize: () => invoke<null>("plugin:window|toggle_maximize"),
  isMaximized: async () => (await invoke<boolean>("plugin:window|is_maximized")) === true,
  close: () => invoke<null>("plugin:window|close"),
  onResized: (handler: () => void) => listen(WINDOW_RESIZED, () => handler()),
};

/** Opens an address with the system's handler (the user's browser). */
export function openExternal(url: string): Promise<null> {
  return invoke<null>("plugin:shell|open", { path: url });
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** Native open-file dialog; resolves with the chosen path, or null when cancelled. */
export async function openFileDialog(options: { multiple?: boolean; filters?: FileFilter[] }): Promise<string | null> {
  const answer = await invoke<unknown>("plugin:dialog|open", { multiple: false, ...options });
  if (typeof answer === "string") return answer;
  if (Array.isArray(answer) && typeof answer[0] === "string") return answer[0];
  return null;
}

/** Native save-file dialog; resolves with the chosen path, or null when cancelled. */
export async function saveFileDialog(options: { title?: string; defaultPath?: string; filters?: FileFilter[] }): Promise<string | null> {
  const answer = await invoke<unknown>("plugin:dialog|save", options);
  return typeof answer === "string" && answer !== "" ? answer : null;
}

/** The updater: `check` answers the offered update, or null when there is none. */
export const updater = {
  check: () => invoke<unknown>("plugin:updater|check"),
  downloadAndInstall: () => invoke<null>("plugin:updater|download_and_install"),
};

export function relaunch(): Promise<null> {
  return invoke<null>("plugin:process|restart");
}
