import type { ConnectionView } from "../../lib/commands";
import type { Engine } from "../../lib/engines";

// The toasts of a row edit. While the table's opening is shown they speak
// of it without naming it; an edit that answers after the user has left
// names where it was made, since the screen no longer says so.

/** Where a table lies: its connection (by id and by name), the connection's engine, the database and the table. */
export interface TablePlace {
  connectionId: string;
  connection: string;
  engine: Engine;
  database: string;
  table: string;
}

/**
 * A table as a toast names it: "{base}.{tabla}"; with its connection in
 * front ("{conexión}: {base}.{tabla}") while another connection is open,
 * where the same database and table may stand too; on SQLite, whose one
 * database is the file its connection names, "{conexión}: {tabla}".
 */
export function table_place_name(place: TablePlace, connections: readonly Pick<ConnectionView, "id" | "is_connected">[]): string {
  if (place.engine === "sqlite") return `${place.connection}: ${place.table}`;
  const name = `${place.database}.${place.table}`;
  // The edit's own connection counts as open: it was when the edit was sent.
  const another = connections.some((c) => c.is_connected && c.id !== place.connectionId);
  return another ? `${place.connection}: ${name}` : name;
}

/**
 * A row edit that went through: with its undo key while its table's opening
 * is shown; naming the table (`left`, from `table_place_name`) once the user
 * has left it, when the change is no longer in any undo history. `note` is
 * what follows `what` when the change has no inverse.
 */
export function edit_success_text(what: string, undoable: boolean, note: string, left: string | null): string {
  if (left === null) return undoable ? `${what} (Ctrl+Z para deshacer)` : `${what}${note}`;
  return `${what} en ${left}${undoable ? " (ya no se puede deshacer)" : note}`;
}

/** Any other outcome of a row edit (a failure, no row affected): the table named in front once the user has left it. */
export function edit_outcome_text(text: string, left: string | null): string {
  return left === null ? text : `${left}: ${text}`;
}
