import { afterEach, beforeEach, describe, expect, test } from "vitest";
import type { ImportOutcome } from "../../src/lib/commands";
import {
  IMPORT_STILL_RUNNING,
  SQL_IMPORT_PROGRESS,
  importedText,
  progressLine,
  useSqlImportStore,
} from "../../src/lib/sqlImportStore";
import { switchQuestion } from "../../src/app/DatabaseSwitchDialog";

const OUTCOME: ImportOutcome = { statements: 3, rowsAffected: 7, warnings: 0, message: "Importado: 3 sentencias, 7 filas afectadas." };

interface NativeCall {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (r: unknown) => void;
  reject: (e: string) => void;
}

/** A bridge whose commands answer only when the test settles them, and whose events the test emits. */
function nativeSide() {
  const calls: NativeCall[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  (globalThis as { window?: unknown }).window = {
    __TESSAROND_BRIDGE__: {
      invoke: (cmd: string, args: Record<string, unknown>) =>
        new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject })),
      listen: (event: string, handler: (payload: unknown) => void) => {
        const set = listeners.get(event) ?? new Set();
        set.add(handler);
        listeners.set(event, set);
        return () => set.delete(handler);
      },
    },
  };
  const emit = (event: string, payload: unknown) => {
    for (const handler of listeners.get(event) ?? []) handler(payload);
  };
  const listening = (event: string) => listeners.get(event)?.size ?? 0;
  return { calls, emit, listening };
}

const request = {
  connectionId: "c1",
  database: "shop",
  path: "/datos/volcado.sql",
  keepDatabase: true,
  fileSize: 4096,
  fileModified: 1_700_000_000_000_000,
};

beforeEach(() => {
  useSqlImportStore.setState({ running: false, progress: null, importId: null });
});
afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("SQL file import runs", () => {
  test("sends the file's path and stamp with an id of its own, and frees the next import at its end", async () => {
    const native = nativeSide();
    const answer = useSqlImportStore.getState().runImport(request);
    expect(native.calls).toHaveLength(1);
    const [call] = native.calls;
    expect(call!.cmd).toBe("import_sql_file");
    const { importId, ...sent } = call!.args;
    expect(sent).toEqual(request);
    expect(typeof importId).toBe("string");
    expect(useSqlImportStore.getState()).toMatchObject({ running: true, importId, progress: { bytesRead: 0, totalBytes: 4096, statements: 0 } });

    await expect(useSqlImportStore.getState().runImport(request)).rejects.toThrow(IMPORT_STILL_RUNNING);
    expect(native.calls).toHaveLength(1);

    call!.resolve(OUTCOME);
    await expect(answer).resolves.toEqual(OUTCOME);
    expect(useSqlImportStore.getState()).toMatchObject({ running: false, importId: null, progress: null });
    expect(native.listening(SQL_IMPORT_PROGRESS)).toBe(0);
  });

  test("shows the progress of its own run only, and its stop names that run", async () => {
    const native = nativeSide();
    const answer = useSqlImportStore.getState().runImport(request);
    const importId = native.calls[0]!.args.importId;
    native.emit(SQL_IMPORT_PROGRESS, { importId: "otra", bytesRead: 9, totalBytes: 9, statements: 9 });
    native.emit(SQL_IMPORT_PROGRESS, { importId, bytesRead: 2048, totalBytes: 4096, statements: 12 });
    expect(useSqlImportStore.getState().progress).toEqual({ bytesRead: 2048, totalBytes: 4096, statements: 12 });

    const stopped = useSqlImportStore.getState().stopImport();
    expect(native.calls[1]).toMatchObject({ cmd: "stop_sql_import", args: { importId } });
    native.calls[1]!.resolve(null);
    await stopped;
    const text = "Importación detenida en la sentencia 13 (línea 40). Las 12 anteriores se ejecutaron.";
    native.calls[0]!.reject(text);
    await expect(answer).rejects.toBe(text);
    expect(useSqlImportStore.getState().running).toBe(false);
  });

  test.each([
    [{ bytesRead: 0, totalBytes: 0, statements: 0 }, "Leído 0 B de 0 B · 0 sentencias ejecutadas"],
    [{ bytesRead: 512, totalBytes: 1536, statements: 1 }, "Leído 512 B de 1,5 KiB · 1 sentencia ejecutada"],
    [{ bytesRead: 157_286_400, totalBytes: 314_572_800, statements: 120_000 }, "Leído 150 MiB de 300 MiB · 120000 sentencias ejecutadas"],
    // Bytes read never show past the size.
    [{ bytesRead: 9000, totalBytes: 1024, statements: 2 }, "Leído 1 KiB de 1 KiB · 2 sentencias ejecutadas"],
  ])("progress line of %j", (progress, line) => {
    expect(progressLine(progress)).toBe(line);
  });
});

describe("the toast of a finished import", () => {
  test.each([
    [{ statements: 3, rowsAffected: 5, warnings: 0 }, "Importado: 3 sentencias, 5 filas afectadas."],
    [{ statements: 3, rowsAffected: 5, warnings: 2 }, "Importado: 3 sentencias, 5 filas afectadas, 2 avisos del servidor."],
    [{ statements: 1, rowsAffected: 0, warnings: 1 }, "Importado: 1 sentencias, 0 filas afectadas, 1 avisos del servidor."],
    [{ statements: 0, rowsAffected: 0, warnings: 0 }, "Importado: 0 sentencias, 0 filas afectadas."],
  ])("%j", (counts, text) => {
    expect(importedText({ ...counts, message: "" })).toBe(text);
  });
});

describe("the question before an import", () => {
  const use = (database: string) => ({ database, changes: ["USE" as const] });
  test.each([
    {
      name: "one other database: leaving it out is offered",
      findings: { others: [use("sakila")], dropsChosen: null },
      lines: ["El script cambia de base de datos: sakila (USE)."],
      offerChosen: true,
    },
    {
      name: "two databases: only as written",
      findings: { others: [use("shop"), use("crm")], dropsChosen: null },
      lines: [
        "El script trabaja con varias bases de datos: shop, crm.",
        "El script cambia de base de datos: shop (USE).",
        "El script cambia de base de datos: crm (USE).",
      ],
      offerChosen: false,
    },
    {
      name: "a drop of the chosen database that loses objects comes first",
      findings: { others: [use("fuente")], dropsChosen: { line: 21, lost: 17 } },
      lines: [
        "El script borra la base de datos «copia» entera (DROP DATABASE, línea 21) y no vuelve a crear 17 de sus triggers, rutinas y eventos: se perderán.",
        "El script cambia de base de datos: fuente (USE).",
      ],
      offerChosen: false,
    },
    {
      name: "a write in another database: only as written, the first write named",
      findings: {
        others: [use("sakila")],
        dropsChosen: null,
        writes: [
          { database: "otra", statement: 4, line: 12 },
          { database: "crm", statement: 9, line: 30 },
        ],
        reads: [],
      },
      lines: [
        "El script escribe en otras bases de datos: otra (sentencia 4, línea 12).",
        "El script cambia de base de datos: sakila (USE).",
        "El script escribe en crm (sentencia 9, línea 30).",
      ],
      offerChosen: false,
    },
    {
      name: "reads of another database block nothing",
      findings: { others: [use("sakila")], dropsChosen: null, writes: [], reads: [{ database: "sakila" }] },
      lines: ["El script cambia de base de datos: sakila (USE).", "El script lee de sakila."],
      offerChosen: true,
    },
    {
      name: "a drop of the chosen database that loses nothing",
      findings: { others: [], dropsChosen: { line: 3, lost: 0 } },
      lines: ["El script borra la base de datos «copia» entera (DROP DATABASE, línea 3)."],
      offerChosen: false,
    },
  ])("$name", ({ findings, lines, offerChosen }) => {
    expect(switchQuestion("copia", findings)).toEqual({ lines, offerChosen });
    for (const line of lines) expect(line.endsWith(".")).toBe(true);
  });
});
