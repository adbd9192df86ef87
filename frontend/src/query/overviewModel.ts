import type { OverviewTable } from "../lib/commands";

// The pure parts of the database overview's table list: filter, sort and
// the footer's sums.

export type SortColumn = "name" | "engine" | "rows" | "data" | "index" | "total";

export const SORT_HEADERS: ReadonlyArray<{ column: SortColumn; title: string }> = [
  { column: "name", title: "Tabla" },
  { column: "rows", title: "Filas" },
  { column: "data", title: "Datos" },
  { column: "index", title: "Índice" },
  { column: "total", title: "Total" },
  { column: "engine", title: "Motor" },
];

function key(t: OverviewTable, column: SortColumn): string | number {
  switch (column) {
    case "name":
      return t.name.toLowerCase();
    case "engine":
      return (t.engine ?? "").toLowerCase();
    case "rows":
      return t.rows ?? 0;
    case "data":
      return t.dataBytes ?? 0;
    case "index":
      return t.indexBytes ?? 0;
    case "total":
      return t.totalBytes ?? 0;
  }
}

/** The tables whose name holds the filter (trimmed, any case), sorted; equal keys keep their order. */
export function visible_tables(tables: OverviewTable[], filter: string, column: SortColumn, ascending: boolean): OverviewTable[] {
  const q = filter.trim().toLowerCase();
  const shown = q ? tables.filter((t) => t.name.toLowerCase().includes(q)) : [...tables];
  const dir = ascending ? 1 : -1;
  // Each table's key is worked out once, not at every comparison: thousands
  // of tables would lower-case their names tens of thousands of times.
  const keyed = shown.map((t) => ({ t, k: key(t, column) }));
  // Array.prototype.sort is stable, so ties stay in the overview's order.
  keyed.sort((a, b) => {
    if (a.k === b.k) return 0;
    return (a.k < b.k ? -1 : 1) * dir;
  });
  return keyed.map((e) => e.t);
}

/** The sort after a click on a header: the same column flips, another starts ascending only for the name. */
export function next_sort(current: SortColumn, ascending: boolean, clicked: SortColumn): { column: SortColumn; ascending: boolean } {
  if (clicked === current) return { column: current, ascending: !ascending };
  return { column: clicked, ascending: clicked === "name" };
}

export function sum_rows(tables: OverviewTable[]): number {
  return tables.reduce((n, t) => n + (t.rows ?? 0), 0);
}
