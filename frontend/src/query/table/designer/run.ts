import { invoke } from "../../../lib/commands";

/**
 * Runs structure statements one after another, each awaited, with no time-out
 * (a table rebuild takes as long as it takes). The first failure stops the
 * rest and is thrown; what ran before it stays applied.
 */
export async function run_statements(connectionId: string, database: string, statements: readonly string[]): Promise<void> {
  for (const sql of statements) {
    await invoke("execute_query", { connectionId, database, sql });
  }
}
