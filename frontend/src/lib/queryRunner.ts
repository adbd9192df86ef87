import { invoke, type QueryResult } from "./commands";

export interface QueryRequest {
  connectionId: string;
  database?: string | null;
  sql: string;
  /** The editor's line where `sql` begins, when it is a selection: failure lines count from it. */
  firstLine?: number;
}

/** How much longer than the native limit the screen waits, so that the native answer arrives first. */
export const CLIENT_GRACE_SECONDS = 5;

/**
 * Runs a script with the native time-out of `seconds` and a timer of the
 * front end's own, so that the screen never waits for ever. The native side
 * answers at `seconds`; the timer fires only if that answer never comes, a
 * few seconds later, with a message naming the setting. A setting of 0 means
 * no limit: no timer then. The timer does not cancel the native query, whose
 * later answer is dropped.
 */
export function run_query_with_timeout(query: QueryRequest, seconds: number): Promise<QueryResult> {
  const run = invoke("execute_query", {
    connectionId: query.connectionId,
    database: query.database ?? null,
    sql: query.sql,
    timeoutSec: seconds,
    ...(query.firstLine !== undefined ? { firstLine: query.firstLine } : {}),
  });
  if (!(seconds > 0)) return run;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(
      () => reject(new Error(`La consulta superó el tiempo límite (${seconds}s).`)),
      (seconds + CLIENT_GRACE_SECONDS) * 1000,
    );
  });
  return Promise.race([run, timeout]).finally(() => clearTimeout(timer));
}
