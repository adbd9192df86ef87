import type { QueryResult } from "./commands";

// What the server warned of while a statement ran (a value it cut, changed
// or could not store as sent): a change it made that the user did not ask
// for, which no success toast may hide.

/** The first message the server sent with a result, or null when it sent none. */
export function first_warning(result: Pick<QueryResult, "warnings"> | null | undefined): string | null {
  return result?.warnings?.[0]?.message ?? null;
}

/** The toast of a change that went through while the server warned: "{what}, pero el servidor avisó: {message}". */
export function warned_text(what: string, message: string): string {
  return `${what}, pero el servidor avisó: ${message}`;
}
