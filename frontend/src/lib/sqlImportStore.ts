import { create } from "zustand";
import { invoke, type QueryResult } from "./commands";

// The import of an SQL file runs the whole script on the native side. The
// screen stops waiting after the time-out setting (at least 5 s), but the
// native run is not cancelled and may go on well past that: until it has
// ended, no other import starts, so a retry cannot run the script a second
// time beside the first.

export interface ImportRequest {
  connectionId: string;
  database: string;
  sql: string;
  /** Leave out the statements that switch to, create or drop another database. */
  keepDatabase?: boolean;
}

/** What becomes of a run the screen stopped waiting for. */
export interface LateOutcome {
  onSuccess: (result: QueryResult) => void;
  onFailure: (error: unknown) => void;
}

export const IMPORT_STILL_RUNNING = "La importación anterior sigue en curso.";

interface SqlImportState {
  /** A script sent for import is still running natively. */
  running: boolean;
  /**
   * Runs the script with the native time-out of `seconds` and a timer of its
   * own; rejects at once while an earlier run is alive. When the timer wins,
   * `late` hears how the native run ended.
   */
  runImport: (request: ImportRequest, seconds: number, late: LateOutcome) => Promise<QueryResult>;
}

export const useSqlImportStore = create<SqlImportState>()((set, get) => ({
  running: false,

  runImport: (request, seconds, late) => {
    if (get().running) return Promise.reject(new Error(IMPORT_STILL_RUNNING));
    set({ running: true });
    const native = invoke("execute_query", {
      connectionId: request.connectionId,
      database: request.database,
      sql: request.sql,
      timeoutSec: seconds,
      ...(request.keepDatabase ? { keepDatabase: true } : {}),
    });
    let gaveUp = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(
        () => {
          gaveUp = true;
          reject(new Error(`La consulta superó el tiempo límite (${seconds}s).`));
        },
        Math.max(5, seconds) * 1000,
      );
    });
    native.then(
      (result) => {
        set({ running: false });
        if (gaveUp) late.onSuccess(result);
      },
      (error: unknown) => {
        set({ running: false });
        if (gaveUp) late.onFailure(error);
      },
    );
    return Promise.race([native, timeout]).finally(() => clearTimeout(timer));
  },
}));
