import { invoke } from "../../../lib/commands";
import type { Request } from "../../../lib/requestScope";
import { first_warning } from "../../../lib/serverWarnings";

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

/** How far a sequence got: the number of statements that ran, the failure that stopped it, and the first thing the server warned of. */
export interface SequenceOutcome {
  ran: number;
  error: unknown;
  failed: boolean;
  warning: string | null;
}

/**
 * Like `run_statements`, but answers how many statements ran before the
 * failure instead of throwing. The sequence always runs to its end, also
 * when the screen moved on; the caller checks `request.current`.
 */
export async function run_sequence(
  request: Request,
  connectionId: string,
  database: string,
  statements: readonly string[],
): Promise<SequenceOutcome> {
  let ran = 0;
  let warning: string | null = null;
  try {
    for (const sql of statements) {
      const result = await request.invokeToEnd("execute_query", { connectionId, database, sql });
      warning ??= first_warning(result);
      ran++;
    }
    return { ran, error: null, failed: false, warning };
  } catch (e) {
    return { ran, error: e, failed: true, warning };
  }
}
