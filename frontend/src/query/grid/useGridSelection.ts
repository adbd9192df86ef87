import { useState, type MouseEvent as ReactMouseEvent } from "react";
import type { GridContext } from "./gridContext";
import { useHeldRow, type RowRef } from "./rowRefs";

/** The cell or row under a pointer event: its element, its displayed row and its column (null on a row's number). */
export function cell_from_event(e: ReactMouseEvent) {
  const el = (e.target as Element).closest<HTMLElement>("[data-row]");
  if (!el) return null;
  const display = Number(el.dataset.row);
  const column = el.dataset.col !== undefined ? Number(el.dataset.col) : null;
  return { el, display, column };
}

/** Whether a key press belongs to a field of its own (the cell editor, the draft row, a text box). */
export function in_field(target: EventTarget): boolean {
  return target instanceof HTMLElement && (target.isContentEditable || target.closest("input, textarea, select") !== null);
}

/**
 * What the user picked in the grid: the selected column, which a press on a
 * row without a cell falls back on, and the clicked cell, on which the
 * menu's shortcuts act. The clicked cell stays on its row when the rows are
 * sorted, filtered or reloaded.
 */
export function useGridSelection({ identity, view }: GridContext) {
  const [selectedColumn, setSelectedColumn] = useState(0);
  const [clicked, setClicked] = useHeldRow<{ ref: RowRef; column: number }>(identity);

  const onClick = (e: ReactMouseEvent) => {
    const hit = cell_from_event(e);
    if (!hit || hit.column === null) return;
    const index = view[hit.display];
    if (index === undefined) return;
    setClicked({ ref: identity.ref(index), column: hit.column });
  };

  /** The clicked cell's data row and column. */
  const clickedCell = clicked ? { index: clicked.ref.index, column: clicked.column } : null;

  return { selectedColumn, setSelectedColumn, clickedCell, onClick };
}
