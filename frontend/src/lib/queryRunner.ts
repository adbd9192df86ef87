import { invoke, type QueryResult } from "./commands";

export interface QueryRequest {
  connectionId: string;
  database?: string | null;
  sql: string;
}

/**
 * Runs a script with the native time-out and a front-end timer of its own
 * (at least 5 s) so that the screen never waits longer than the setting says.
 * The timer does not cancel the native query.
 */
export function run_query_with_timeout(query: QueryRequest, seconds: number): Promise<QueryResult> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(
      () => reject(new Error(`La consulta superó el tiempo límite (${seconds}s).`)),
      Math.max(5, seconds) * 1000,
    );
  });
  const run = invoke("execute_query", {
    connectionId: query.connectionId,
    database: query.database ?? null,
    sql: query.sql,
    timeoutSec: seconds,
  });
  return Promise.race([run, timeout]).finally(() => clearTimeout(timer));
}
