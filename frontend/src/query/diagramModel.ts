import type { Edge } from "@xyflow/react";
import type { ColumnInfo, ForeignKeyInfo } from "../lib/commands";

// The pure parts of the schema diagram: which tables it draws, where, the
// links between them, and the bounded fan-out of its look-ups.

export const DIAGRAM_LIMIT = 60;
export const GRID_X = 300;
export const GRID_Y = 220;
/** Look-ups under way at once: each MySQL one opens a server connection of its own. */
export const LOOKUPS_AT_ONCE = 8;

export interface DiagramTable {
  name: string;
  columns: ColumnInfo[];
  foreignKeys: ForeignKeyInfo[];
}

/** The place a diagram is read for: one database of one connection. */
export function diagram_place_key(connectionId: string, database: string): string {
  return `${connectionId}\u0000${database}`;
}

/** A diagram as it answered, with the place it was read for. */
export interface LoadedDiagram {
  key: string | null;
  answered: boolean;
  truncated: boolean;
  tables: DiagramTable[];
  edges: Edge[];
}

export const NO_DIAGRAM: LoadedDiagram = { key: null, answered: false, truncated: false, tables: [], edges: [] };

/** The diagram to show for `placeKey`: the one held if it was read there, none otherwise. */
export function diagram_for_place(held: LoadedDiagram, placeKey: string): LoadedDiagram {
  return held.key === placeKey ? held : NO_DIAGRAM;
}

export function grid_position(index: number, count: number): { x: number; y: number } {
  const perRow = Math.max(1, Math.ceil(Math.sqrt(count)));
  return { x: (index % perRow) * GRID_X, y: Math.floor(index / perRow) * GRID_Y };
}

export interface DiagramLink {
  id: string;
  source: string;
  target: string;
  label: string;
}

/** A link per foreign key whose referenced table is drawn; keys to other tables draw nothing. */
export function diagram_links(tables: DiagramTable[]): DiagramLink[] {
  const drawn = new Set(tables.map((t) => t.name));
  const links: DiagramLink[] = [];
  for (const t of tables) {
    for (const fk of t.foreignKeys) {
      if (!drawn.has(fk.referenced_table)) continue;
      links.push({ id: `${t.name}-${fk.name}`, source: t.name, target: fk.referenced_table, label: fk.columns.join(", ") });
    }
  }
  return links;
}

/** The columns that take part in one of the table's foreign keys. */
export function foreign_key_columns(t: DiagramTable): Set<string> {
  return new Set(t.foreignKeys.flatMap((fk) => fk.columns));
}

export type ColumnBadge = "PK" | "FK" | null;

export function column_badge(column: ColumnInfo, fkColumns: Set<string>): ColumnBadge {
  if (column.key === "PRI") return "PK";
  return fkColumns.has(column.name) ? "FK" : null;
}

/** The database name as the image's corner shows it: past 48 characters, its first 45 and "…". */
export function watermark_name(database: string): string {
  const chars = [...database];
  return chars.length > 48 ? `${chars.slice(0, 45).join("")}…` : database;
}

/**
 * `fn` over every item, at most `limit` at once, answers in the items' order.
 * The first failure rejects; look-ups not yet started are then not started.
 */
export async function map_limited<T, R>(items: readonly T[], limit: number, fn: (item: T) => Promise<R>): Promise<R[]> {
  const out = new Array<R>(items.length);
  let next = 0;
  let failed = false;
  const worker = async () => {
    while (!failed && next < items.length) {
      const i = next++;
      try {
        out[i] = await fn(items[i] as T);
      } catch (e) {
        failed = true;
        throw e;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return out;
}

/** A card as the screen lays it out: its place, its width, and its height with its list scrolled and whole. */
export interface CardBox {
  id: string;
  x: number;
  y: number;
  width: number;
  shownHeight: number;
  fullHeight: number;
}

export interface Frame {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ExportLayout {
  positions: Map<string, { x: number; y: number }>;
  frame: Frame;
}

/** Room around the cards in the picture: the database's name stands in the top margin. */
export const EXPORT_MARGIN = 40;
/** The bottom margin holds the mark's box (52 high, 16 from the edge) clear of the cards. */
export const EXPORT_MARGIN_BOTTOM = 16 + 52 + 16;

/**
 * Where each card goes in the picture, where every card is as tall as its
 * whole list: a card keeps its place on screen, moved down by as much as the
 * cards wholly above it grew (and were moved), so that none lands on a
 * longer list; cards side by side stay level. The frame takes in every card
 * with the margins around them.
 */
export function export_layout(cards: readonly CardBox[]): ExportLayout {
  const order = [...cards].sort((a, b) => a.y - b.y || a.x - b.x);
  const shift = new Map<string, number>();
  const positions = new Map<string, { x: number; y: number }>();
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  order.forEach((card, i) => {
    let down = 0;
    for (const above of order.slice(0, i)) {
      if (above.y + above.shownHeight > card.y) continue;
      const grown = Math.max(0, above.fullHeight - above.shownHeight);
      down = Math.max(down, (shift.get(above.id) ?? 0) + grown);
    }
    shift.set(card.id, down);
    const y = card.y + down;
    positions.set(card.id, { x: card.x, y });
    left = Math.min(left, card.x);
    top = Math.min(top, y);
    right = Math.max(right, card.x + card.width);
    bottom = Math.max(bottom, y + Math.max(card.fullHeight, card.shownHeight));
  });
  if (order.length === 0) {
    left = top = right = bottom = 0;
  }
  const x = Math.floor(left - EXPORT_MARGIN);
  const y = Math.floor(top - EXPORT_MARGIN);
  return {
    positions,
    frame: {
      x,
      y,
      width: Math.ceil(right + EXPORT_MARGIN) - x,
      height: Math.ceil(bottom + EXPORT_MARGIN_BOTTOM) - y,
    },
  };
}
