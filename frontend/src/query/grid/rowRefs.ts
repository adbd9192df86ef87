import { useState } from "react";
import type { Cell } from "../../lib/rowSql";

// What the editor, the menu, the picker or the clicked cell was opened on
// is a row of the data, not a place on screen: sorting and filtering move it,
// and a reload finds it again by its key.

export type Rows = readonly (readonly Cell[])[];

/**
 * A row something was opened on: its index in the data, and its key. When
 * the host hands in new rows (a reload), the row is found again by its key;
 * a row that is gone closes what was open on it.
 */
export interface RowRef {
  index: number;
  key: Cell[] | null;
  rows: Rows;
}

/** The positions of the key columns among the columns, or null when one is missing. */
export function key_columns(primaryKeys: readonly string[], columns: readonly string[]): number[] | null {
  if (primaryKeys.length === 0) return null;
  const found = primaryKeys.map((k) => columns.indexOf(k));
  return found.every((i) => i >= 0) ? found : null;
}

export function key_of(row: readonly Cell[] | undefined, keyColumns: readonly number[] | null): Cell[] | null {
  if (!row || !keyColumns) return null;
  return keyColumns.map((i) => row[i] ?? null);
}

export function row_ref(index: number, rows: Rows, keyColumns: readonly number[] | null): RowRef {
  return { index, key: key_of(rows[index], keyColumns), rows };
}

function same_key(a: readonly Cell[], b: readonly Cell[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

/** The same row in a new set of rows, or null when it is gone (or cannot be told apart). */
export function relocate(ref: RowRef, rows: Rows, keyColumns: readonly number[] | null): RowRef | null {
  if (ref.rows === rows) return ref;
  if (!ref.key || !keyColumns) return null;
  const key = ref.key;
  const index = rows.findIndex((row) => same_key(key_of(row, keyColumns)!, key));
  return index < 0 ? null : { index, key, rows };
}

/**
 * Calls `follow` while rendering, once for each new set of rows the host
 * hands in, so that what is open on a row moves with it before it is drawn.
 */
export function useNewRows(rows: Rows, follow: (rows: Rows) => void): void {
  const [seen, setSeen] = useState(rows);
  if (seen !== rows) {
    setSeen(rows);
    follow(rows);
  }
}
