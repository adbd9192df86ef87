// Which rows of the sidebar's tree are in the page. Under an open connection
// every row (a database, a table, a "Cargando..." line) is TREE_ROW_HEIGHT
// high, so the rows in view follow from the scroll offset alone; the rest are
// spacers of their height. A database of tens of thousands of tables is then
// a few dozen elements, whatever its size.

export const TREE_ROW_HEIGHT = 24;
/** Rows drawn beyond each edge of the view, so that a scroll step shows drawn rows. */
export const TREE_OVERSCAN = 20;

/** The rows of one connection's list drawn: [start, end) and the one kept (focused), if any. */
export interface GroupWindow {
  start: number;
  end: number;
  kept: number | null;
}

/**
 * The window of a list of `count` rows whose top lies `groupTop` below the
 * top of the scrolled content, for a view `viewHeight` high scrolled to
 * `scrollTop`.
 */
export function group_window(groupTop: number, scrollTop: number, viewHeight: number, count: number, kept: number | null): GroupWindow {
  const first = Math.floor((scrollTop - groupTop) / TREE_ROW_HEIGHT);
  const last = Math.ceil((scrollTop + viewHeight - groupTop) / TREE_ROW_HEIGHT);
  const start = Math.max(0, Math.min(count, first - TREE_OVERSCAN));
  const end = Math.max(start, Math.min(count, last + TREE_OVERSCAN));
  return { start, end, kept: kept !== null && kept >= 0 && kept < count ? kept : null };
}

/** Whether any row of [from, to) is drawn. */
export function any_drawn(w: GroupWindow, from: number, to: number): boolean {
  if (from >= to) return false;
  if (from < w.end && to > w.start) return true;
  return w.kept !== null && w.kept >= from && w.kept < to;
}

export type Segment = { gap: number } | { from: number; to: number };

/** [from, to) as runs of drawn rows and gaps (counted in rows), in order. */
export function segments(w: GroupWindow, from: number, to: number): Segment[] {
  const runs: Array<[number, number]> = [];
  const a = Math.max(from, w.start);
  const b = Math.min(to, w.end);
  if (a < b) runs.push([a, b]);
  if (w.kept !== null && w.kept >= from && w.kept < to && !(w.kept >= a && w.kept < b)) {
    runs.push([w.kept, w.kept + 1]);
    runs.sort((x, y) => x[0] - y[0]);
  }
  const out: Segment[] = [];
  let at = from;
  for (const [s, e] of runs) {
    if (s > at) out.push({ gap: s - at });
    out.push({ from: s, to: e });
    at = e;
  }
  if (to > at) out.push({ gap: to - at });
  return out;
}

/** A row's identity in the tree, unambiguous whatever the names hold. */
export function row_key(connectionId: string, database?: string, table?: string): string {
  if (database === undefined) return JSON.stringify(["c", connectionId]);
  if (table === undefined) return JSON.stringify(["d", connectionId, database]);
  return JSON.stringify(["t", connectionId, database, table]);
}

/** The parts of a row key, or null for a text that is not one. */
export function parse_row_key(key: string): { connectionId: string; database?: string; table?: string } | null {
  try {
    const parts: unknown = JSON.parse(key);
    if (!Array.isArray(parts) || !parts.every((p) => typeof p === "string")) return null;
    const [kind, connectionId = "", database, table] = parts;
    if (kind === "c" && parts.length === 2) return { connectionId };
    if (kind === "d" && parts.length === 3) return { connectionId, database };
    if (kind === "t" && parts.length === 4) return { connectionId, database, table };
    return null;
  } catch {
    return null;
  }
}

/** One database's rows under its connection: itself, then its tables or its loading line while open. */
export interface DatabaseBlock {
  database: string;
  expanded: boolean;
  loading: boolean;
  tables: readonly string[];
}

export function block_size(b: DatabaseBlock): number {
  if (!b.expanded) return 1;
  return 1 + (b.loading ? 1 : b.tables.length);
}

/** The place within its connection's list of the row named by `key`, or null when it is not one of them. */
export function index_in_group(blocks: readonly DatabaseBlock[], connectionId: string, key: string | null): number | null {
  if (key === null) return null;
  const row = parse_row_key(key);
  if (!row || row.connectionId !== connectionId || row.database === undefined) return null;
  let at = 0;
  for (const b of blocks) {
    if (b.database === row.database) {
      if (row.table === undefined) return at;
      if (!b.expanded || b.loading) return null;
      const i = b.tables.indexOf(row.table);
      return i < 0 ? null : at + 1 + i;
    }
    at += block_size(b);
  }
  return null;
}

/** A focusable row in Tab order: a connection row (index null) or a row of its list at `index`. */
export interface TabStop {
  key: string;
  connectionId: string;
  index: number | null;
}

/** The row that Tab (or Shift+Tab, `back`) reaches from `key`, or null at either end. */
export function next_tab_stop(
  connections: ReadonlyArray<{ id: string; blocks: readonly DatabaseBlock[] | null }>,
  key: string,
  back: boolean,
): TabStop | null {
  const stops: TabStop[] = [];
  for (const c of connections) {
    stops.push({ key: row_key(c.id), connectionId: c.id, index: null });
    if (!c.blocks) continue;
    let at = 0;
    for (const b of c.blocks) {
      stops.push({ key: row_key(c.id, b.database), connectionId: c.id, index: at });
      if (b.expanded && !b.loading) {
        b.tables.forEach((t, i) => stops.push({ key: row_key(c.id, b.database, t), connectionId: c.id, index: at + 1 + i }));
      }
      at += block_size(b);
    }
  }
  const i = stops.findIndex((s) => s.key === key);
  if (i < 0) return null;
  return stops[back ? i - 1 : i + 1] ?? null;
}
