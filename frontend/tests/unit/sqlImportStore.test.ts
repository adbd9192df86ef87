import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { QueryResult } from "../../src/lib/commands";
import { IMPORT_STILL_RUNNING, useSqlImportStore, type LateOutcome } from "../../src/lib/sqlImportStore";

const RESULT: QueryResult = { columns: [], rows: [], rows_affected: 3, execution_ms: 1, is_select: false };

interface NativeRun {
  args: unknown;
  resolve: (r: QueryResult) => void;
  reject: (e: string) => void;
}

/** A bridge whose execute_query answers only when the test settles it. */
function nativeRuns() {
  const runs: NativeRun[] = [];
  (globalThis as { window?: unknown }).window = {
    __TESSAROND_BRIDGE__: {
      invoke: (cmd: string, args: unknown) => {
        if (cmd !== "execute_query") return Promise.reject(`unexpected ${cmd}`);
        return new Promise((resolve, reject) => runs.push({ args, resolve, reject }));
      },
      listen: () => () => {},
    },
  };
  return runs;
}

function nth(runs: NativeRun[], i: number): NativeRun {
  const run = runs[i];
  if (!run) throw new Error(`no native run ${i}`);
  return run;
}

function lateOutcome() {
  const heard: Array<[string, unknown]> = [];
  const late: LateOutcome = {
    onSuccess: (r) => heard.push(["success", r]),
    onFailure: (e) => heard.push(["failure", e]),
  };
  return { heard, late };
}

const request = { connectionId: "c1", database: "shop", sql: "INSERT INTO t VALUES (1);" };

beforeEach(() => {
  vi.useFakeTimers();
  useSqlImportStore.setState({ running: false });
});
afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as { window?: unknown }).window;
});

describe("SQL import runs", () => {
  test("an answer in time resolves, sends the time-out, and frees the next import", async () => {
    const runs = nativeRuns();
    const { heard, late } = lateOutcome();
    const answer = useSqlImportStore.getState().runImport(request, 30, late);
    expect(useSqlImportStore.getState().running).toBe(true);
    expect(runs.map((r) => r.args)).toEqual([{ ...request, timeoutSec: 30 }]);
    nth(runs, 0).resolve(RESULT);
    await expect(answer).resolves.toEqual(RESULT);
    expect(useSqlImportStore.getState().running).toBe(false);
    expect(heard).toEqual([]);
  });

  test.each([
    ["succeeds", (r: NativeRun) => r.resolve(RESULT), ["success", RESULT]],
    ["fails", (r: NativeRun) => r.reject("Lock wait timeout exceeded"), ["failure", "Lock wait timeout exceeded"]],
  ] as const)(
    "after the timer gave up, no second run starts until the first %s, and its end is told",
    async (_name, settle, told) => {
      const runs = nativeRuns();
      const { heard, late } = lateOutcome();
      const first = useSqlImportStore.getState().runImport(request, 10, late);
      const firstFailed = expect(first).rejects.toThrow("La consulta superó el tiempo límite (10s).");
      await vi.advanceTimersByTimeAsync(10_000);
      await firstFailed;

      // A retry while the first script still runs natively is refused unsent.
      await expect(useSqlImportStore.getState().runImport(request, 10, late)).rejects.toThrow(IMPORT_STILL_RUNNING);
      expect(runs).toHaveLength(1);
      expect(useSqlImportStore.getState().running).toBe(true);

      settle(nth(runs, 0));
      await vi.advanceTimersByTimeAsync(0);
      expect(heard).toEqual([told]);
      expect(useSqlImportStore.getState().running).toBe(false);

      const retry = useSqlImportStore.getState().runImport(request, 10, late);
      expect(runs).toHaveLength(2);
      nth(runs, 1).resolve(RESULT);
      await expect(retry).resolves.toEqual(RESULT);
      expect(heard).toHaveLength(1);
    },
  );

  test("the screen waits at least 5 s, whatever the setting", async () => {
    const runs = nativeRuns();
    const { heard, late } = lateOutcome();
    const answer = useSqlImportStore.getState().runImport(request, 2, late);
    await vi.advanceTimersByTimeAsync(4_999);
    nth(runs, 0).resolve(RESULT);
    await expect(answer).resolves.toEqual(RESULT);
    expect(heard).toEqual([]);
  });
});
