import { create } from "zustand";
import { listen } from "./bridge";
import { invoke, type ImportOutcome } from "./commands";

// The import of an SQL file runs natively by the file's path, statement by
// statement as the file is read, with no time limit: a dump of minutes is no
// slow query. The native side tells how far it got; "Detener" stops the
// statement running. Until a run has ended no other import starts, so a
// retry cannot run the script a second time beside the first.

export const SQL_IMPORT_PROGRESS = "tessarond://sql-import-progress";

export interface ImportRequest {
  connectionId: string;
  database: string;
  path: string;
  /** Leave out the statements that switch to, create or drop another database. */
  keepDatabase: boolean;
  /** The file's size and time of change when it was checked: a file changed since runs nothing. */
  fileSize: number;
  fileModified: number;
}

/** How far a run got: bytes of the file read, and statements run. */
export interface ImportProgress {
  bytesRead: number;
  totalBytes: number;
  statements: number;
}

export const IMPORT_STILL_RUNNING = "La importación anterior sigue en curso.";

interface SqlImportState {
  /** An import is running natively. */
  running: boolean;
  /** Its latest progress, while it runs. */
  progress: ImportProgress | null;
  /** The name the running import goes by, for its stop. */
  importId: string | null;
  /** Runs the import; rejects at once while an earlier one runs. */
  runImport: (request: ImportRequest) => Promise<ImportOutcome>;
  /** Stops the running import at its statement; the import itself answers how far it got. */
  stopImport: () => Promise<void>;
}

let nextImport = 0;

function progressOf(payload: unknown, importId: string): ImportProgress | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (p.importId !== importId) return null;
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return { bytesRead: n(p.bytesRead), totalBytes: n(p.totalBytes), statements: n(p.statements) };
}

export const useSqlImportStore = create<SqlImportState>()((set, get) => ({
  running: false,
  progress: null,
  importId: null,

  runImport: (request) => {
    if (get().running) return Promise.reject(new Error(IMPORT_STILL_RUNNING));
    nextImport += 1;
    const importId = `importacion-${Date.now()}-${nextImport}`;
    set({ running: true, importId, progress: { bytesRead: 0, totalBytes: request.fileSize, statements: 0 } });
    const unlisten = listen(SQL_IMPORT_PROGRESS, (payload) => {
      const progress = progressOf(payload, importId);
      if (progress && get().importId === importId) set({ progress });
    });
    return invoke("import_sql_file", { ...request, importId }).finally(() => {
      unlisten();
      set({ running: false, importId: null, progress: null });
    });
  },

  stopImport: async () => {
    const importId = get().importId;
    if (importId === null) return;
    await invoke("stop_sql_import", { importId });
  },
}));

/**
 * The toast of a finished import: what ran and, when the server warned while
 * it ran, how many times, so that values it changed are not passed over.
 */
export function importedText(outcome: ImportOutcome): string {
  const warned = outcome.warnings > 0 ? `, ${outcome.warnings} avisos del servidor` : "";
  return `Importado: ${outcome.statements} sentencias, ${outcome.rowsAffected} filas afectadas${warned}.`;
}

/** "12,5 MiB"-style size of a byte count. */
function sizeText(bytes: number): string {
  const units = ["B", "KiB", "MiB", "GiB", "TiB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = unit === 0 ? String(value) : value.toLocaleString("es-ES", { maximumFractionDigits: 1 });
  return `${shown} ${units[unit]}`;
}

/** The progress line of a running import. */
export function progressLine(p: ImportProgress): string {
  const sentences = p.statements === 1 ? "1 sentencia ejecutada" : `${p.statements} sentencias ejecutadas`;
  return `Leído ${sizeText(Math.min(p.bytesRead, p.totalBytes))} de ${sizeText(p.totalBytes)} · ${sentences}`;
}
