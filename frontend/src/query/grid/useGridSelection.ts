import { useState, type MouseEvent as ReactMouseEvent } from "react";

/** The cell or row under a pointer event: its element, its displayed row and its column (null on a row's number). */
export function cell_from_event(e: ReactMouseEvent) {
  const el = (e.target as Element).closest<HTMLElement>("[data-row]");
  if (!el) return null;
  const display = Number(el.dataset.row);
  const column = el.dataset.col !== undefined ? Number(el.dataset.col) : null;
  return { el, display, column };
}

/** What the user picked in the grid: the selected column, which a press on a row without a cell falls back on. */
export function useGridSelection() {
  const [selectedColumn, setSelectedColumn] = useState(0);
  return { selectedColumn, setSelectedColumn };
}
