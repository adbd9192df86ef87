import type { ColumnInfo, ForeignKeyInfo } from "../../lib/commands";
import type { Engine } from "../../lib/engines";
import { table_of } from "../../lib/bridge";
import { quote_identifier, type Cell } from "../../lib/rowSql";
import { SortKeys, put_table_key } from "./sortKeys";

// The data grid's pure parts: which rows show in which order, the copy and
// export texts, the foreign-key picker's look-up, and where a pointer is.

export const ROW_HEIGHT = 28;
export const HEADER_HEIGHT = 28;
export const ROW_NUMBER_WIDTH = 44;
export const DEFAULT_COLUMN_WIDTH = 150;
export const MIN_COLUMN_WIDTH = 48;
export const MAX_COLUMN_WIDTH = 800;
export const OVERSCAN = 10;
export const PICKER_LIMIT = 2500;
/** A cell draws at most this many characters; its tooltip, copies and editor have the whole text. */
export const CELL_PREFIX = 1000;

/** What a cell draws: its text, or the start of a longer one (never half a surrogate pair). */
export function shown_text(v: string): string {
  if (v.length <= CELL_PREFIX) return v;
  const last = v.charCodeAt(CELL_PREFIX - 1);
  return v.slice(0, last >= 0xd800 && last <= 0xdbff ? CELL_PREFIX - 1 : CELL_PREFIX);
}

export type SortDirection = "asc" | "desc";
export interface SortOrder {
  column: number;
  direction: SortDirection;
}

/** A header click: ascending, then descending, then no order. */
export function next_sort(current: SortOrder | null, column: number): SortOrder | null {
  if (!current || current.column !== column) return { column, direction: "asc" };
  return current.direction === "asc" ? { column, direction: "desc" } : null;
}

export function column_id(name: string, index: number): string {
  return name === "" ? `col_${index}` : name;
}

export function clamp_width(width: number): number {
  return Math.min(MAX_COLUMN_WIDTH, Math.max(MIN_COLUMN_WIDTH, Math.round(width)));
}

// ---- Filter and sort -----------------------------------------------------------

/** Reads one column's cells by data index; a large result's cells are read from its columns, no row is made. */
export function column_reader(rows: readonly (readonly Cell[])[], column: number): (index: number) => Cell | undefined {
  const table = table_of(rows);
  if (table) return (index) => table.cell(index, column);
  return (index) => rows[index]?.[column];
}

function all_indices(count: number): number[] {
  const out = new Array<number>(count);
  for (let i = 0; i < count; i++) out[i] = i;
  return out;
}

// Every row in its own order, made once per rows array: the view of a result
// neither filtered nor sorted, which stays shown while a large one is being
// filtered or sorted. Never changed.
const identities = new WeakMap<readonly (readonly Cell[])[], readonly number[]>();

function identity_of(rows: readonly (readonly Cell[])[]): readonly number[] {
  let view = identities.get(rows);
  if (view === undefined || view.length !== rows.length) {
    view = all_indices(rows.length);
    identities.set(rows, view);
  }
  return view;
}

// Each row's cells lower-cased and joined once per rows array, so that typing
// in the filter box does not lower-case every cell again.
const searchTexts = new WeakMap<readonly (readonly Cell[])[], string[]>();

function search_texts(rows: readonly (readonly Cell[])[]): string[] {
  let texts = searchTexts.get(rows);
  if (!texts) {
    texts = rows.map((row) => row.map((c) => (c ?? "").toLowerCase()).join("\u0000"));
    searchTexts.set(rows, texts);
  }
  return texts;
}

/** Data indices of the rows that hold the filter text in some cell, without regard to case. */
export function filter_rows(rows: readonly (readonly Cell[])[], filter: string): readonly number[] {
  const needle = filter.toLowerCase();
  if (needle === "") return identity_of(rows);
  const table = table_of(rows);
  if (table) {
    const found: number[] = [];
    table.search(needle, 0, table.rowCount, found);
    return found;
  }
  const texts = search_texts(rows);
  const out: number[] = [];
  for (let i = 0; i < texts.length; i++) if (texts[i]!.includes(needle)) out.push(i);
  return out;
}

/**
 * Orders data indices by one column in the order of sortKeys.ts: null and
 * empty cells first, texts without regard to case or accents with digit
 * runs as numbers, plain numbers by their exact values. Each cell's key is
 * worked out once per sort; equal cells keep their order.
 */
export function sort_rows(
  rows: readonly (readonly Cell[])[],
  indices: readonly number[],
  order: SortOrder,
): number[] {
  const positions = all_indices(indices.length);
  positions.sort(finish(order_steps(rows, indices, order)));
  return positions.map((p) => indices[p]!);
}

/** Runs steps to their end at once. */
function finish<T>(steps: Steps<T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/**
 * The comparison of positions in `indices` by the sort keys of their cells,
 * worked out as steps; a result in columns is read from its bytes.
 */
function* order_steps(rows: readonly (readonly Cell[])[], indices: readonly number[], order: SortOrder): Steps<(a: number, b: number) => number> {
  const n = indices.length;
  const column = order.column;
  const keys = new SortKeys(n);
  const table = table_of(rows);
  const span = new Uint32Array(2);
  const read = column_reader(rows, column);
  for (let i = 0; i < n; i++) {
    if (i % CHECK_EVERY === 0) yield;
    if (table) put_table_key(keys, i, table, indices[i]!, column, span);
    else keys.putText(i, read(indices[i]!));
  }
  const bytesOf = table ? (p: number, at: Uint32Array) => table.bytesOf(indices[p]!, column, at)! : undefined;
  return keys.compare(order.direction, bytesOf);
}

/** The rows shown: filtered, then sorted; data indices in display order. */
export function view_indices(rows: readonly (readonly Cell[])[], filter: string, order: SortOrder | null): readonly number[] {
  const kept = filter_rows(rows, filter);
  return order ? sort_rows(rows, kept, order) : kept;
}

// ---- Copy and export -------------------------------------------------------------

function csv_field(v: Cell | undefined): string {
  return '"' + (v ?? "").replaceAll('"', '""') + '"';
}

/** The " CSV" export: every cell quoted, the header too, null as empty, lines joined by a line feed. */
export function csv_text(columns: readonly string[], rows: readonly (readonly Cell[])[]): string {
  const lines = [columns.map(csv_field).join(",")];
  for (const row of rows) lines.push(columns.map((_, i) => csv_field(row[i])).join(","));
  return lines.join("\n");
}

/** One row as the CSV export writes it. */
export function csv_row(columns: readonly string[], row: readonly Cell[]): string {
  return columns.map((_, i) => csv_field(row[i])).join(",");
}

function null_text(v: Cell | undefined): string {
  return v === null || v === undefined || v === "" ? "NULL" : v;
}

/** " Copiar": names, then each row, tab-separated, null as NULL. */
export function tsv_all(columns: readonly string[], rows: readonly (readonly Cell[])[]): string {
  const lines = [columns.join("\t")];
  for (const row of rows) lines.push(columns.map((_, i) => row[i] ?? "NULL").join("\t"));
  return lines.join("\n");
}

/** "Texto (TSV)": one row's values tab-separated, null or empty as NULL. */
export function tsv_row(columns: readonly string[], row: readonly Cell[]): string {
  return columns.map((_, i) => null_text(row[i])).join("\t");
}

/** "Copiar celda". */
export function cell_text(v: Cell | undefined): string {
  return null_text(v);
}

/** "Pegar": what stands before the first tab, after one trailing tab is dropped. */
export function pasted_cell(clipboard: string): string {
  const text = clipboard.endsWith("\t") ? clipboard.slice(0, -1) : clipboard;
  const tab = text.indexOf("\t");
  return tab >= 0 ? text.slice(0, tab) : text;
}

// ---- Foreign keys --------------------------------------------------------------

export interface ForeignTarget {
  table: string;
  column: string;
  key: ForeignKeyInfo;
}

/** Columns that alone make up a foreign key with a referenced column; the last such key wins. */
export function foreign_key_columns(keys: readonly ForeignKeyInfo[]): Map<string, ForeignTarget> {
  const out = new Map<string, ForeignTarget>();
  for (const key of keys) {
    const column = key.columns.length === 1 ? key.columns[0] : undefined;
    const referenced = key.referenced_columns[0];
    if (column !== undefined && referenced !== undefined) {
      out.set(column, { table: key.referenced_table, column: referenced, key });
    }
  }
  return out;
}

const LABEL_WORDS = [
  "name", "nombre", "title", "titulo", "label", "description", "descripcion",
  "email", "username", "user_name", "display_name", "slug", "code",
];

/** The column whose text names a referenced row, if one looks like it. */
export function label_column(columns: readonly ColumnInfo[], referenced: string): string | null {
  const candidates = columns.filter((c) => c.name.toLowerCase() !== referenced.toLowerCase() && c.key !== "PRI");
  const byName = candidates.find((c) => {
    const n = c.name.toLowerCase();
    return LABEL_WORDS.some((w) => n === w || n.endsWith(`_${w}`));
  });
  if (byName) return byName.name;
  const byType = candidates.find((c) => /char|text|enum/.test(c.type.toLowerCase()));
  return byType ? byType.name : null;
}

export function picker_query(
  table: string,
  referenced: string,
  label: string | null,
  engine: Engine,
): string {
  const s = quote_identifier(table, engine);
  const r = quote_identifier(referenced, engine);
  if (label !== null) {
    const o = quote_identifier(label, engine);
    return `SELECT ${r}, ${o} FROM ${s} WHERE ${r} IS NOT NULL ORDER BY ${o} LIMIT ${PICKER_LIMIT}`;
  }
  return `SELECT DISTINCT ${r} AS v FROM ${s} WHERE ${r} IS NOT NULL ORDER BY v LIMIT ${PICKER_LIMIT}`;
}

export interface PickerOption {
  value: string;
  label: string;
}

/**
 * The picker's options from the look-up's rows, in their order. A value is
 * kept exactly as the row holds it (it is written back as is); empty values
 * and repeats are skipped.
 */
export function picker_options(rows: readonly (readonly Cell[])[], withLabel: boolean): PickerOption[] {
  const seen = new Set<string>();
  const out: PickerOption[] = [];
  for (const row of rows) {
    const value = row[0] ?? "";
    if (value === "" || seen.has(value)) continue;
    seen.add(value);
    const text = withLabel ? (row[1] ?? "").trim() : "";
    out.push({ value, label: text !== "" && text !== value ? `${text} (${value})` : value });
  }
  return out;
}

export function filter_options(options: readonly PickerOption[], filter: string): PickerOption[] {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return [...options];
  return options.filter((o) => o.label.toLowerCase().includes(needle) || o.value.toLowerCase().includes(needle));
}

// ---- Pointer positions -------------------------------------------------------------

/** The displayed row under a point `y` pixels below the top of the data area (below the header). */
export function row_at(y: number, count: number): number {
  if (count <= 0) return 0;
  return Math.min(count - 1, Math.max(0, Math.floor(y / ROW_HEIGHT)));
}

/** The column under a point `x` pixels right of the row-number column, or null past the last one. */
export function column_at(x: number, widths: readonly number[]): number | null {
  if (x < 0) return null;
  let left = 0;
  for (let i = 0; i < widths.length; i++) {
    left += widths[i]!;
    if (x < left) return i;
  }
  return null;
}

// ---- Very long results ----------------------------------------------------------------

/**
 * Browsers clamp an element's height near 33.5 million pixels. Beyond this
 * height the grid's spacer stays at it and the scroll offset is scaled onto
 * the rows' full height.
 */
export const MAX_SCROLL_HEIGHT = 30_000_000;

/** A row drawn: its place in the view and its offset from the rows' top. */
export interface VisibleRow {
  index: number;
  start: number;
}

/**
 * The rows of `count` to draw for a viewport `height` high at `offset` in the
 * rows (all ROW_HEIGHT high), OVERSCAN more on each side.
 */
export function visible_rows(count: number, offset: number, height: number): VisibleRow[] {
  const first = Math.max(0, Math.floor(offset / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(count, Math.ceil((offset + Math.max(height, 0)) / ROW_HEIGHT) + OVERSCAN);
  const out: VisibleRow[] = [];
  for (let i = first; i < last; i++) out.push({ index: i, start: i * ROW_HEIGHT });
  return out;
}

/** Columns drawn beyond each side of the view, so that a scroll step shows drawn cells. */
export const COLUMN_OVERSCAN = 3;
/**
 * The columns drawn start and end at multiples of this: a sideways scroll
 * draws the rows again every few columns it passes, not at every one.
 */
export const COLUMN_STEP = 4;

/** Where each column starts, from the first's 0, and as the last entry where the last ends. */
export function column_offsets(widths: readonly number[]): number[] {
  const out = new Array<number>(widths.length + 1);
  out[0] = 0;
  for (let i = 0; i < widths.length; i++) out[i + 1] = out[i]! + (widths[i] ?? 0);
  return out;
}

/**
 * The columns [first, last) drawn for a view `width` wide whose left edge
 * lies `offset` from the first column's start, with COLUMN_OVERSCAN more on
 * each side, widened to COLUMN_STEP: a table of hundreds of columns draws
 * the few in view.
 */
export function visible_columns(offsets: readonly number[], offset: number, width: number): { first: number; last: number } {
  const count = offsets.length - 1;
  if (count <= 0) return { first: 0, last: 0 };
  // The last column starting at or before the view's left edge, and the first starting past its right edge.
  const startOf = (x: number) => {
    let lo = 0;
    let hi = count;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (offsets[mid + 1]! <= x) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  const left = startOf(Math.max(0, offset));
  const right = startOf(Math.max(0, offset + Math.max(width, 0))) + 1;
  const first = Math.floor(Math.max(0, left - COLUMN_OVERSCAN) / COLUMN_STEP) * COLUMN_STEP;
  const last = Math.ceil((right + COLUMN_OVERSCAN) / COLUMN_STEP) * COLUMN_STEP;
  return { first, last: Math.min(count, last) };
}

/**
 * More places than visible_rows ever gives for a viewport `height` high: a
 * row drawn is keyed by its index modulo these, so that the rows drawn
 * always have keys of their own, one row scrolled in takes the key of one
 * scrolled out, and a long jump finds the keys it had.
 */
export function row_slots(height: number): number {
  return Math.ceil(Math.max(height, 0) / ROW_HEIGHT) + 2 * OVERSCAN + 2;
}

/** The factor from the spacer's scroll offset to the rows' offset (1 while they fit). */
export function scroll_scale(contentHeight: number, viewportHeight: number): number {
  if (contentHeight <= MAX_SCROLL_HEIGHT) return 1;
  const room = MAX_SCROLL_HEIGHT - viewportHeight;
  return room > 0 ? (contentHeight - viewportHeight) / room : 1;
}

// ---- Large results, worked out in slices ------------------------------------------------

/** Above this many rows the grid filters and sorts in slices, between which the page draws and answers. */
export const SLICED_ROWS = 50_000;
/** The longest slice of work, in milliseconds. */
export const SLICE_MS = 12;
/** Rows put in order by insertion before the runs are merged. */
const SORT_RUN = 16;
/** Iterations between two looks at the clock. */
const CHECK_EVERY = 2_048;

type Steps<T> = Generator<void, T, void>;

/** The data indices of the rows shown, in display order: a large sort's come in an Int32Array. */
export type RowView = readonly number[] | Int32Array;

/**
 * The same data indices as view_indices, worked out as steps: it yields
 * whenever a slice may end. A large result is filtered cell by cell, with
 * no lower-cased copy of its rows kept.
 */
export function* view_steps(rows: readonly (readonly Cell[])[], filter: string, order: SortOrder | null): Steps<RowView> {
  const kept = filter === "" ? identity_of(rows) : yield* filter_steps(rows, filter);
  return order ? yield* sort_steps(rows, kept, order) : kept;
}

function* filter_steps(rows: readonly (readonly Cell[])[], filter: string): Steps<number[]> {
  const needle = filter.toLowerCase();
  const table = table_of(rows);
  const out: number[] = [];
  if (table) {
    // Read from the result's bytes, a stretch of rows a step.
    for (let i = 0; i < table.rowCount; i += CHECK_EVERY) {
      yield;
      table.search(needle, i, i + CHECK_EVERY, out);
    }
    return out;
  }
  for (let i = 0; i < rows.length; i++) {
    if (i % CHECK_EVERY === 0) yield;
    if ((rows[i] ?? []).some((v) => (v ?? "").toLowerCase().includes(needle))) out.push(i);
  }
  return out;
}

function* sort_steps(rows: readonly (readonly Cell[])[], indices: readonly number[], order: SortOrder): Steps<Int32Array> {
  const compare = yield* order_steps(rows, indices, order);
  const positions = yield* merge_sort_steps(indices.length, compare);
  return positions_to_indices(positions, indices);
}

/** The data indices at `positions`, written over them: the view of a sort. */
function positions_to_indices(positions: Int32Array, indices: readonly number[]): Int32Array {
  for (let i = 0; i < positions.length; i++) positions[i] = indices[positions[i]!]!;
  return positions;
}

/**
 * The positions 0..n-1 in the order of `compare`, which must be total: runs
 * of SORT_RUN put in order by insertion, then merged in pairs, with nothing
 * made but the two arrays.
 */
function* merge_sort_steps(n: number, compare: (a: number, b: number) => number): Steps<Int32Array> {
  let from = new Int32Array(n);
  for (let i = 0; i < n; i++) from[i] = i;
  for (let start = 0; start < n; start += SORT_RUN) {
    if (start % CHECK_EVERY === 0) yield;
    const end = Math.min(n, start + SORT_RUN);
    for (let i = start + 1; i < end; i++) {
      const p = from[i]!;
      let j = i;
      while (j > start && compare(from[j - 1]!, p) > 0) {
        from[j] = from[j - 1]!;
        j--;
      }
      from[j] = p;
    }
  }
  let to = new Int32Array(n);
  for (let width = SORT_RUN; width < n; width *= 2) {
    for (let left = 0; left < n; left += 2 * width) {
      const mid = Math.min(n, left + width);
      const end = Math.min(n, left + 2 * width);
      let i = left;
      let j = mid;
      let k = left;
      while (k < end) {
        if (k % CHECK_EVERY === 0) yield;
        if (i < mid && (j >= end || compare(from[i]!, from[j]!) <= 0)) to[k++] = from[i++]!;
        else to[k++] = from[j++]!;
      }
    }
    [from, to] = [to, from];
  }
  return from;
}

/**
 * Runs steps in slices of at most SLICE_MS, each in a task of its own, and
 * hands the result to `done`; the returned function stops it.
 */
export function run_in_slices<T>(steps: Steps<T>, done: (value: T) => void): () => void {
  // Let go once finished or stopped: the steps hold what they worked with
  // (a sort's keys), and the returned function is kept until the next run.
  let running: Steps<T> | null = steps;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const slice = () => {
    if (!running) return;
    const end = performance.now() + SLICE_MS;
    for (;;) {
      const step = running.next();
      if (step.done) {
        running = null;
        done(step.value);
        return;
      }
      if (performance.now() >= end) break;
    }
    timer = setTimeout(slice, 0);
  };
  timer = setTimeout(slice, 0);
  return () => {
    running = null;
    clearTimeout(timer);
  };
}
