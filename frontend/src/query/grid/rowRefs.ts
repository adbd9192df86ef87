import { useMemo, useState, type Dispatch, type SetStateAction } from "react";
import type { Cell } from "../../lib/rowSql";

// What the editor, the menu, the picker or the clicked cell was opened on
// is a row of the data, not a place on screen: sorting and filtering move it,
// and a reload finds it again by its key. Every part of the grid holds its
// row through `useHeldRow` and asks the grid's one `RowIdentity`, so how a
// row is told apart and found again is decided here alone.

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

function key_of(row: readonly Cell[] | undefined, keyColumns: readonly number[] | null): Cell[] | null {
  if (!row || !keyColumns) return null;
  return keyColumns.map((i) => row[i] ?? null);
}

function same_key(a: readonly Cell[], b: readonly Cell[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

/** How the grid tells its rows apart: the rows it shows now, and their key columns. */
export interface RowIdentity {
  readonly rows: Rows;
  /** The data row at `index` of the rows shown now. */
  ref(index: number): RowRef;
  /** The same row among the rows shown now, or null when it is gone (or cannot be told apart). */
  follow(ref: RowRef): RowRef | null;
  /**
   * The row once `column` holds the typed `text`: when that changes one of
   * its key's values, the row is found again by its new key.
   */
  rekeyed(ref: RowRef, column: number, text: string): RowRef;
}

export function row_identity(rows: Rows, keyColumns: readonly number[] | null): RowIdentity {
  return {
    rows,
    ref: (index) => ({ index, key: key_of(rows[index], keyColumns), rows }),
    follow: (ref) => {
      if (ref.rows === rows) return ref;
      if (!ref.key || !keyColumns) return null;
      const key = ref.key;
      const index = rows.findIndex((row) => same_key(key_of(row, keyColumns)!, key));
      return index < 0 ? null : { index, key, rows };
    },
    rekeyed: (ref, column, text) => {
      const position = keyColumns?.indexOf(column) ?? -1;
      if (!ref.key || position < 0) return ref;
      const typed = text.trim();
      const value = typed === "" || typed.toUpperCase() === "NULL" ? null : typed;
      return { ...ref, key: ref.key.map((v, i) => (i === position ? value : v)) };
    },
  };
}

/** The grid's row identity for its rows and key: one for each set of rows the host hands in. */
export function useRowIdentity(rows: Rows, primaryKeys: readonly string[], columns: readonly string[]): RowIdentity {
  const keyColumns = useMemo(() => key_columns(primaryKeys, columns), [primaryKeys, columns]);
  return useMemo(() => row_identity(rows, keyColumns), [rows, keyColumns]);
}

/** What is held on a row; `ref` null for what belongs to no row (the draft row's menu, an empty grid's). */
export interface Held {
  ref: RowRef | null;
}

/**
 * State held on a row, which follows its row whenever the host hands in new
 * rows: before it is drawn on them it is moved onto its row there (`moved`
 * may refresh what it copied of the row), or dropped when the row is gone.
 * What it answers is always on the rows shown.
 */
export function useHeldRow<T extends Held>(
  identity: RowIdentity,
  moved: (held: T, ref: RowRef, row: readonly Cell[] | undefined) => T = (held, ref) => ({ ...held, ref }),
): [T | null, Dispatch<SetStateAction<T | null>>] {
  const [held, setHeld] = useState<T | null>(null);
  const stale = held?.ref != null && held.ref.rows !== identity.rows;
  if (held?.ref && stale) {
    const ref = identity.follow(held.ref);
    setHeld(ref ? moved(held, ref, identity.rows[ref.index]) : null);
  }
  // One held on rows the host has since replaced waits for the render that
  // moves it onto the new ones.
  return [stale ? null : held, setHeld];
}
