import type { MouseEvent as ReactMouseEvent, RefObject } from "react";
import { ClipboardPaste, Copy, CopyPlus, Pencil, Plus, RefreshCw, Trash2, X } from "lucide-react";
import type { MenuEntry } from "../../app/ContextMenu";
import {
  build_duplicate,
  build_insert_sql,
  build_row_update_sql,
  sanitize_cell_input,
  type Cell,
} from "../../lib/rowSql";
import type { GridContext } from "./gridContext";
import { HEADER_HEIGHT, cell_text, column_at, csv_row, pasted_cell, row_at, tsv_row } from "./gridModel";
import { useHeldRow, type RowRef } from "./rowRefs";
import type { DraftRowControls } from "./useDraftRow";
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

/** What the menu drives besides the grid's context: the selection, the draft row, the cell editor, and where a press lands. */
interface GridMenuParts {
  selection: { selectedColumn: number; setSelectedColumn: (column: number) => void };
  draft: Pick<DraftRowControls, "draft" | "saving" | "openDraft" | "applyDraft" | "cancelDraft">;
  openEditor: (index: number, column: number, text: string) => void;
  /** Where a press on empty space lands: the scroll box, how far its rows are scrolled, and the columns' layout. */
  layout: {
    scrollRef: RefObject<HTMLDivElement | null>;
    virtualOffset: number;
    numberWidth: number;
    columnWidths: readonly number[];
  };
}

/** The grid's context menu: where it opens, on which row and column, and its entries with their copies. */
export function useGridMenu(grid: GridContext, { selection, draft, openEditor, layout }: GridMenuParts) {
  const { table, engine, columns, columnTypes, primaryKeys, identity, view, typeOf, canEdit, canDelete, canInsert, host } = grid;
  const { rows } = identity;
  // A reload refreshes the copy of the row the menu acts on.
  const [menu, setMenu] = useHeldRow<MenuState>(identity, (m, ref, row) => ({ ...m, ref, snapshot: [...(row ?? [])] }));

  const onContextMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    if ((e.target as Element).closest("[data-draft]")) {
      setMenu({ x: e.clientX, y: e.clientY, ref: null, column: selection.selectedColumn, snapshot: [], draft: true });
      return;
    }
    const hit = cell_from_event(e);
    let display: number;
    let column: number;
    if (hit) {
      display = hit.display;
      column = hit.column ?? selection.selectedColumn;
    } else {
      const box = layout.scrollRef.current!.getBoundingClientRect();
      const y = e.clientY - box.top - HEADER_HEIGHT + layout.virtualOffset;
      display = row_at(y, view.length);
      const x = e.clientX - box.left + layout.scrollRef.current!.scrollLeft - layout.numberWidth;
      column = column_at(x, layout.columnWidths) ?? selection.selectedColumn;
    }
    selection.setSelectedColumn(column);
    const index = view[display];
    const row = index !== undefined ? rows[index] : undefined;
    setMenu({
      x: e.clientX,
      y: e.clientY,
      ref: index !== undefined ? identity.ref(index) : null,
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
      if (!row || !host.onExecuteSql) return;
      if (host.onDuplicateRow) {
        host.onDuplicateRow(row, withKeys, state.ref?.index);
        return;
      }
      const copy = build_duplicate(table, columns, row, engine, columnTypes, primaryKeys, withKeys);
      void host.onExecuteSql(copy.sql, copy.undo ? { sql: copy.undo, label: "Crear fila" } : undefined);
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
      { label: "Crear fila", icon: Plus, shortcut: "Ins", disabled: !canInsert || draft.draft !== null, onClick: draft.openDraft },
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
        disabled: !canInsert || !has || (row !== null && host.canDuplicateRow?.(row) === false),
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
        onClick: () => row && host.onDeleteRow?.(row),
      },
      { separator: true },
      { label: "Recargar", icon: RefreshCw, shortcut: "F5", disabled: !host.onReload, onClick: () => host.onReload?.() },
    ];
  };

  return { menu, items: menu ? menuItems(menu) : null, onContextMenu, closeMenu: () => setMenu(null) };
}
