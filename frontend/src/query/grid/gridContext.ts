import type { Engine } from "../../lib/engines";
import type { Cell, ColumnType, ValueKind } from "../../lib/rowSql";
import type { ForeignTarget, RowView } from "./gridModel";
import type { RowIdentity } from "./rowRefs";

/** An undo entry a host may keep for a statement the grid sends. */
export interface UndoEntry {
  sql: string;
  label: string;
}

/** What the host lets the grid do to its rows; every handler is optional. */
export interface GridHost {
  onDeleteRow?: (row: readonly Cell[]) => void;
  /**
   * A cell's new value: typed into the editor ("typed": blanks around it and
   * the word NULL mean what the row SQL builders say), or chosen from the
   * foreign-key picker ("exact": written as it is).
   */
  onUpdateCell?: (row: readonly Cell[], column: string, value: string, kind: ValueKind) => void;
  /** Runs a statement the grid built; answers whether it succeeded (the host shows failures). */
  onExecuteSql?: (sql: string, undo?: UndoEntry) => Promise<boolean>;
  onReload?: () => void;
  /** Whether a row may be copied into a new one; a row whose cells cannot be written back may not. */
  canDuplicateRow?: (row: readonly Cell[]) => boolean;
  /**
   * "Duplicar fila" done by the host, which reads the row's stored values
   * itself; without it the grid copies the row as shown. `index` is the
   * row's place among the rows the host handed in.
   */
  onDuplicateRow?: (row: readonly Cell[], withKeys: boolean, index?: number) => void;
}

/**
 * What every part of the grid reads of it: the table and its columns, the
 * rows with the one identity by which a row is followed, the rows shown,
 * and what the host allows with its handlers. The grid makes it once per
 * render and hands it to each of its hooks.
 */
export interface GridContext {
  /** The table the row statements name. */
  table: string;
  engine: Engine;
  columns: readonly string[];
  columnTypes: readonly ColumnType[];
  primaryKeys: readonly string[];
  /** A column's type by its name, when the column type list has it. */
  typeOf: (name: string) => string | undefined;
  /** The columns that pick their value from a referenced table. */
  fkColumns: Map<string, ForeignTarget>;
  identity: RowIdentity;
  /** The rows shown: data indices in display order. */
  view: RowView;
  canEdit: boolean;
  canDelete: boolean;
  canInsert: boolean;
  host: GridHost;
}
