import { useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import { ClipboardPaste, Copy, CopyPlus, Pencil, Plus, RefreshCw, Trash2, X } from "lucide-react";
import type { MenuEntry } from "../../app/ContextMenu";
import type { Engine } from "../../lib/engines";
import {
  build_duplicate,
  build_insert_sql,
  build_row_update_sql,
  sanitize_cell_input,
  type Cell,
  type ColumnType,
} from "../../lib/rowSql";
import { HEADER_HEIGHT, cell_text, column_at, csv_row, pasted_cell, row_at, tsv_row, type RowView } from "./gridModel";
import { relocate, row_ref, useNewRows, type RowRef, type Rows } from "./rowRefs";
import type { UndoEntry } from "./useDraftRow";
import { cell_from_event } from "./useGridSelection";

export function copy_to_clipboard(text: string) {
  // Clipboard failures are ignored.
  navigator.clipboard?.writeText(text).catch(() => {});
}

/** Saves a text as the download "export.csv". */
export function download_csv(text: string) {
  const blob = new Blob([text], { type: "text/csv;charset=utf-8;" });
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = "export.csv";
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

export interface MenuState {
  x: number;
  y: number;
  ref: RowRef | null;
  column: number;
  snapshot: Cell[];
  draft: boolean;
}

interface GridMenuInput {
  table: string;
  engine: Engine;
  columns: readonly string[];
  columnTypes: readonly ColumnType[];
  primaryKeys: readonly string[];
  rows: Rows;
  keyColumns: readonly number[] | null;
  view: RowView;
  typeOf: (name: string) => string | undefined;
  /** Where a press on empty space lands: the scroll box, how far its rows are scrolled, and the columns' layout. */
  scrollRef: RefObject<HTMLDivElement | null>;
  virtualOffset: number;
  numberWidth: number;
  columnWidths: readonly number[];
  selectedColumn: number;
  setSelectedColumn: (column: number) => void;
  canEdit: boolean;
  canDelete: boolean;
  canInsert: boolean;
  draft: { open: boolean; saving: boolean; openDraft: () => void; applyDraft: () => Promise<void>; cancelDraft: () => void };
  openEditor: (index: number, column: number, text: string) => void;
  onDeleteRow?: (row: readonly Cell[]) => void;
  onExecuteSql?: (sql: string, undo?: UndoEntry) => Promise<boolean>;
  onReload?: () => void;
  canDuplicateRow?: (row: readonly Cell[]) => boolean;
  onDuplicateRow?: (row: readonly Cell[], withKeys: boolean) => void;
}

/** The grid's context menu: where it opens, on which row and column, and its entries with their copies. */
export function useGridMenu(input: GridMenuInput) {
  const { table, engine, columns, columnTypes, primaryKeys, rows, keyColumns, view, typeOf } = input;
  const { canEdit, canDelete, canInsert, draft, openEditor } = input;
  const [menu, setMenu] = useState<MenuState | null>(null);

  useNewRows(rows, (next) => {
    if (menu?.ref) {
      const ref = relocate(menu.ref, next, keyColumns);
      setMenu(ref ? { ...menu, ref, snapshot: [...(next[ref.index] ?? [])] } : null);
    }
  });

  const onContextMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    if ((e.target as Element).closest("[data-draft]")) {
      setMenu({ x: e.clientX, y: e.clientY, ref: null, column: input.selectedColumn, snapshot: [], draft: true });
      return;
    }
    const hit = cell_from_event(e);
    let display: number;
    let column: number;
    if (hit) {
      display = hit.display;
      column = hit.column ?? input.selectedColumn;
    } else {
      const box = input.scrollRef.current!.getBoundingClientRect();
      const y = e.clientY - box.top - HEADER_HEIGHT + input.virtualOffset;
      display = row_at(y, view.length);
      const x = e.clientX - box.left + input.scrollRef.current!.scrollLeft - input.numberWidth;
      column = column_at(x, input.columnWidths) ?? input.selectedColumn;
    }
    input.setSelectedColumn(column);
    const index = view[display];
    const row = index !== undefined ? rows[index] : undefined;
    setMenu({
      x: e.clientX,
      y: e.clientY,
      ref: index !== undefined ? row_ref(index, rows, keyColumns) : null,
      column,
      snapshot: row ? [...row] : [],
      draft: false,
    });
  };

  const menuItems = (state: MenuState): MenuEntry[] => {
    if (state.draft) {
      return [
        { label: "Aplicar fila (INSERT)", icon: Plus, shortcut: "Enter", disabled: draft.saving, onClick: () => void draft.applyDraft() },
        { label: "Cancelar", icon: X, shortcut: "Esc", onClick: draft.cancelDraft },
      ];
    }
    const row = state.ref ? state.snapshot : null;
    const has = row !== null && state.ref !== null;
    const name = columns[state.column] ?? "";
    const rowUpdate = has
      ? build_row_update_sql(table, columns, row, primaryKeys, engine, columnTypes)
      : null;
    const duplicate = (withKeys: boolean) => {
      if (!row || !input.onExecuteSql) return;
      if (input.onDuplicateRow) {
        input.onDuplicateRow(row, withKeys);
        return;
      }
      const copy = build_duplicate(table, columns, row, engine, columnTypes, primaryKeys, withKeys);
      void input.onExecuteSql(copy.sql, copy.undo ? { sql: copy.undo, label: "Crear fila" } : undefined);
    };
    const paste = () => {
      const ref = state.ref;
      if (!ref) return;
      const column = state.column;
      const type = typeOf(name);
      void navigator.clipboard
        ?.readText()
        .then((text) => openEditor(ref.index, column, sanitize_cell_input(pasted_cell(text), type)))
        .catch(() => {});
    };
    return [
      { label: "Crear fila", icon: Plus, shortcut: "Ins", disabled: !canInsert || draft.open, onClick: draft.openDraft },
      {
        label: "Editar celda",
        icon: Pencil,
        disabled: !canEdit || !has,
        onClick: () => state.ref && openEditor(state.ref.index, state.column, row?.[state.column] ?? ""),
      },
      {
        label: "Copiar celda",
        icon: Copy,
        shortcut: "Ctrl+C",
        disabled: !has,
        onClick: () => copy_to_clipboard(cell_text(row?.[state.column])),
      },
      {
        label: "Copiar fila",
        icon: Copy,
        disabled: !has,
        submenu: [
          { label: "Texto (TSV)", onClick: () => row && copy_to_clipboard(tsv_row(columns, row)) },
          {
            label: "INSERT (sin PK)",
            onClick: () => row && copy_to_clipboard(build_insert_sql(table, columns, row, engine, columnTypes, true, true)),
          },
          {
            label: "INSERT (completo)",
            onClick: () => row && copy_to_clipboard(build_insert_sql(table, columns, row, engine, columnTypes, false, true)),
          },
          { label: "CSV (una fila)", onClick: () => row && copy_to_clipboard(csv_row(columns, row)) },
          {
            label: "UPDATE",
            disabled: !canEdit,
            onClick: () => rowUpdate !== null && copy_to_clipboard(rowUpdate),
          },
        ],
      },
      { label: "Pegar", icon: ClipboardPaste, shortcut: "Ctrl+V", disabled: !canEdit || !has, onClick: paste },
      {
        label: "Duplicar fila",
        icon: CopyPlus,
        disabled: !canInsert || !has || (row !== null && input.canDuplicateRow?.(row) === false),
        submenu: [
          { label: "Sin PK (nuevo id)", onClick: () => duplicate(false) },
          { label: "Con PK (copia exacta)", onClick: () => duplicate(true) },
        ],
      },
      {
        label: "Eliminar fila",
        icon: Trash2,
        variant: "danger",
        shortcut: "Ctrl+Del",
        disabled: !canDelete || !has,
        onClick: () => row && input.onDeleteRow?.(row),
      },
      { separator: true },
      { label: "Recargar", icon: RefreshCw, shortcut: "F5", disabled: !input.onReload, onClick: () => input.onReload?.() },
    ];
  };

  return { menu, items: menu ? menuItems(menu) : null, onContextMenu, closeMenu: () => setMenu(null) };
}
