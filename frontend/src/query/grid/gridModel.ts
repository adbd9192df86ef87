import type { ColumnInfo, ForeignKeyInfo } from "../../lib/commands";
import type { Engine } from "../../lib/engines";
import { table_of, type TableColumns } from "../../lib/bridge";
import { looks_numeric, quote_identifier, type Cell } from "../../lib/rowSql";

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
 * A text's sort key: lower-cased, accents taken off, so that keys compare
 * as Intl.Collator(undefined, { numeric: true, sensitivity: "base" }) orders
 * letters, digits and blanks, at a fraction of its cost.
 */
export function text_key(v: string): string {
  // eslint-disable-next-line no-control-regex
  const plain = /[^\u0000-\u007f]/.test(v) ? v.normalize("NFD").replace(/[\u0300-\u036f]/g, "") : v;
  return plain.toLowerCase();
}

const isDigit = (c: number) => c >= 48 && c <= 57;

/** Compares two keys character by character, runs of digits by their value. */
export function natural_compare(a: string, b: string): number {
  const n = a.length;
  const m = b.length;
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    const ca = a.charCodeAt(i);
    const cb = b.charCodeAt(j);
    if (isDigit(ca) && isDigit(cb)) {
      // Leading zeros do not count; a longer run is a larger number.
      while (i < n - 1 && a.charCodeAt(i) === 48 && isDigit(a.charCodeAt(i + 1))) i++;
      while (j < m - 1 && b.charCodeAt(j) === 48 && isDigit(b.charCodeAt(j + 1))) j++;
      let ie = i;
      while (ie < n && isDigit(a.charCodeAt(ie))) ie++;
      let je = j;
      while (je < m && isDigit(b.charCodeAt(je))) je++;
      if (ie - i !== je - j) return ie - i - (je - j);
      for (; i < ie; i++, j++) {
        const d = a.charCodeAt(i) - b.charCodeAt(j);
        if (d !== 0) return d;
      }
      continue;
    }
    if (ca !== cb) return ca - cb;
    i++;
    j++;
  }
  return n - i - (m - j);
}

/** Compares positions by their sort keys: empty first, numbers by value, texts naturally; ties by position. */
function key_order(keys: string[], numbers: Float64Array, kinds: Uint8Array, order: SortOrder): (a: number, b: number) => number {
  const sign = order.direction === "asc" ? 1 : -1;
  return (a, b) => {
    const ka = kinds[a]!;
    const kb = kinds[b]!;
    let c: number;
    if (ka === 0 || kb === 0) c = ka - kb === 0 ? 0 : ka === 0 ? -1 : 1;
    else if (ka === 1 && kb === 1) c = numbers[a]! - numbers[b]!;
    else c = natural_compare(keys[a]!, keys[b]!);
    return c === 0 ? a - b : c * sign;
  };
}

/** A cell's sort key at `i`: kind 0 empty, 1 number (its value in `numbers`), 2 text (its text key). */
function put_sort_key(v: Cell | null, i: number, keys: string[], numbers: Float64Array, kinds: Uint8Array): void {
  if (v === null || v === "") {
    kinds[i] = 0;
    keys[i] = "";
  } else if (looks_numeric(v)) {
    kinds[i] = 1;
    numbers[i] = Number(v);
    keys[i] = v;
  } else {
    kinds[i] = 2;
    keys[i] = text_key(v);
  }
}

/**
 * Orders data indices by one column. Null and empty cells come first (lowest);
 * two numbers compare as numbers (10.25 < 10.5, -10 < -5); everything else as
 * text without regard to case or accents, digit runs as numbers. Each cell's
 * key is worked out once per sort; equal cells keep their order.
 */
export function sort_rows(
  rows: readonly (readonly Cell[])[],
  indices: readonly number[],
  order: SortOrder,
): number[] {
  const n = indices.length;
  const keys: string[] = new Array<string>(n);
  const numbers = new Float64Array(n);
  const kinds = new Uint8Array(n); // 0 empty, 1 number, 2 text
  const read = column_reader(rows, order.column);
  for (let i = 0; i < n; i++) {
    put_sort_key(read(indices[i]!) ?? null, i, keys, numbers, kinds);
  }
  const positions = all_indices(n);
  positions.sort(key_order(keys, numbers, kinds, order));
  return positions.map((p) => indices[p]!);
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
  const table = table_of(rows);
  if (table) return yield* table_sort_steps(table, indices, order);
  const n = indices.length;
  const keys: string[] = new Array<string>(n);
  const numbers = new Float64Array(n);
  const kinds = new Uint8Array(n);
  const read = column_reader(rows, order.column);
  for (let i = 0; i < n; i++) {
    if (i % CHECK_EVERY === 0) yield;
    put_sort_key(read(indices[i]!) ?? null, i, keys, numbers, kinds);
  }
  const positions = yield* merge_sort_steps(n, key_order(keys, numbers, kinds, order));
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

// ---- A large result sorted on its bytes ------------------------------------------------
//
// The order is sort_rows' own. A cell of ASCII alone is its own sort key once
// A-Z are lower-cased, so its bytes are compared where they lie in the
// result; only another cell's key (text_key) is worked out, and kept as
// character codes in one pool. The first symbols of every key, packed into a
// number, settle most comparisons without reading a key at all.

/** Symbols packed into one number, each one of BASE values: 128^7 is exact in a double. */
const PACKED = 7;
const BASE = 128;
/** Digit runs this long or longer pack into one symbol, which ends the packed key. */
const LONG_RUN = 8;

/** What String.prototype.trim takes off in ASCII. */
const isSpaceCode = (c: number) => c === 32 || (c >= 9 && c <= 13);

/**
 * natural_compare on two keys given as character codes (A-Z read as a-z):
 * the same order for an ASCII text and its lower-cased form.
 */
export function natural_units(a: ArrayLike<number>, i: number, n: number, b: ArrayLike<number>, j: number, m: number): number {
  while (i < n && j < m) {
    let ca = a[i]!;
    let cb = b[j]!;
    if (isDigit(ca) && isDigit(cb)) {
      while (i < n - 1 && a[i] === 48 && isDigit(a[i + 1]!)) i++;
      while (j < m - 1 && b[j] === 48 && isDigit(b[j + 1]!)) j++;
      let ie = i;
      while (ie < n && isDigit(a[ie]!)) ie++;
      let je = j;
      while (je < m && isDigit(b[je]!)) je++;
      if (ie - i !== je - j) return ie - i - (je - j);
      for (; i < ie; i++, j++) {
        const d = a[i]! - b[j]!;
        if (d !== 0) return d;
      }
      continue;
    }
    if (ca >= 65 && ca <= 90) ca += 32;
    if (cb >= 65 && cb <= 90) cb += 32;
    if (ca !== cb) return ca - cb;
    i++;
    j++;
  }
  return n - i - (m - j);
}

/**
 * A key's first symbols as one number, so that a smaller number means a key
 * first in natural_units' order, and equal numbers settle nothing. Symbols:
 * 0 the end; a character below "0" its code + 1 (1-48); a run of digits its
 * length without leading zeros (49-56), then its digits (1-10), which meet
 * only the digits of a run as long; a character above "9" its code - 1
 * (57-126); any code beyond ASCII 127, which ends the packed key, as a run
 * of LONG_RUN digits does.
 */
export function packed_key(u: ArrayLike<number>, i: number, end: number): number {
  let key = 0;
  let symbols = 0;
  while (symbols < PACKED && i < end) {
    let c = u[i]!;
    if (isDigit(c)) {
      while (i < end - 1 && u[i] === 48 && isDigit(u[i + 1]!)) i++;
      let e = i;
      while (e < end && isDigit(u[e]!)) e++;
      const run = Math.min(e - i, LONG_RUN);
      key = key * BASE + 48 + run;
      symbols++;
      if (run === LONG_RUN) break;
      for (; i < e && symbols < PACKED; i++, symbols++) key = key * BASE + (u[i]! - 47);
      continue;
    }
    if (c >= 65 && c <= 90) c += 32;
    if (c >= 128) {
      key = key * BASE + 127;
      symbols++;
      break;
    }
    key = key * BASE + (c < 48 ? c + 1 : c - 1);
    symbols++;
    i++;
  }
  for (; symbols < PACKED; symbols++) key *= BASE;
  return key;
}

const POWERS = Array.from({ length: 23 }, (_, k) => 10 ** k);

/**
 * An ASCII cell's value when PLAIN_NUMBER takes it (looks_numeric), else
 * NaN; undefined when it is a number too long to work out here exactly.
 * Up to 15 digits it is what Number() makes: an integer below 2^53 divided
 * by an exact power of ten rounds once.
 */
function plain_number(u: Uint8Array, start: number, end: number): number | undefined {
  while (start < end && isSpaceCode(u[start]!)) start++;
  while (end > start && isSpaceCode(u[end - 1]!)) end--;
  let i = start;
  const negative = i < end && u[i] === 45;
  if (negative) i++;
  let whole = 0;
  const first = i;
  while (i < end && isDigit(u[i]!)) whole = whole * 10 + (u[i++]! - 48);
  if (i === first) return NaN;
  let digits = i - first;
  let places = 0;
  if (i < end && u[i] === 46) {
    const point = ++i;
    while (i < end && isDigit(u[i]!)) whole = whole * 10 + (u[i++]! - 48);
    if (i === point) return NaN;
    places = i - point;
    digits += places;
  }
  if (i !== end) return NaN;
  if (digits > 15) return undefined;
  const value = places === 0 ? whole : whole / POWERS[places]!;
  return negative ? -value : value;
}

const EMPTY = 0;
const NUMBER = 1;
const TEXT = 2;
/** With NUMBER or TEXT: the key is in the pool, not the result's bytes. */
const POOLED = 4;

/** Character codes of the keys that are not a cell's own bytes, end to end. */
class KeyPool {
  units = new Uint16Array(1 << 16);
  size = 0;
  start: Int32Array;
  length: Int32Array;
  constructor(count: number) {
    this.start = new Int32Array(count);
    this.length = new Int32Array(count);
  }
  put(position: number, key: string): void {
    if (this.size + key.length > this.units.length) {
      const grown = new Uint16Array(Math.max(this.units.length * 2, this.size + key.length));
      grown.set(this.units.subarray(0, this.size));
      this.units = grown;
    }
    for (let k = 0; k < key.length; k++) this.units[this.size + k] = key.charCodeAt(k);
    this.start[position] = this.size;
    this.length[position] = key.length;
    this.size += key.length;
  }
}

function* table_sort_steps(table: TableColumns, indices: readonly number[], order: SortOrder): Steps<Int32Array> {
  const n = indices.length;
  const column = order.column;
  const kinds = new Uint8Array(n);
  const packed = new Float64Array(n);
  // Made at the first number, as a column of texts needs none.
  let numbers: Float64Array | null = null;
  let pool: KeyPool | null = null;
  const span = new Uint32Array(2);
  for (let i = 0; i < n; i++) {
    if (i % CHECK_EVERY === 0) yield;
    const index = indices[i]!;
    const bytes = table.bytesOf(index, column, span);
    const start = span[0]!;
    const end = span[1]!;
    if (!bytes || start === end) continue;
    let ascii = true;
    for (let k = start; k < end && ascii; k++) ascii = bytes[k]! < 0x80;
    if (ascii) {
      let value = plain_number(bytes, start, end);
      if (value === undefined) value = Number(table.cell(index, column));
      if (Number.isNaN(value)) {
        kinds[i] = TEXT;
      } else {
        kinds[i] = NUMBER;
        (numbers ??= new Float64Array(n))[i] = value;
      }
      packed[i] = packed_key(bytes, start, end);
      continue;
    }
    // Outside ASCII the key is worked out as sort_rows does it.
    const v = table.cell(index, column)!;
    const number = looks_numeric(v);
    const key = number ? v : text_key(v);
    pool ??= new KeyPool(n);
    pool.put(i, key);
    kinds[i] = (number ? NUMBER : TEXT) | POOLED;
    if (number) (numbers ??= new Float64Array(n))[i] = Number(v);
    packed[i] = packed_key(pool.units, pool.start[i]!, pool.start[i]! + key.length);
  }
  const sign = order.direction === "asc" ? 1 : -1;
  const spanA = new Uint32Array(2);
  const spanB = new Uint32Array(2);
  // Position p's key: the array that holds it, with the key from span[0] up to span[1].
  const keyOf = (p: number, kind: number, span: Uint32Array): ArrayLike<number> => {
    if (kind & POOLED) {
      span[0] = pool!.start[p]!;
      span[1] = span[0] + pool!.length[p]!;
      return pool!.units;
    }
    return table.bytesOf(indices[p]!, column, span)!;
  };
  const full = (a: number, ka: number, b: number, kb: number): number => {
    const ua = keyOf(a, ka, spanA);
    const ub = keyOf(b, kb, spanB);
    return natural_units(ua, spanA[0]!, spanA[1]!, ub, spanB[0]!, spanB[1]!);
  };
  const compare = (a: number, b: number): number => {
    const ka = kinds[a]!;
    const kb = kinds[b]!;
    let c: number;
    if (ka === EMPTY || kb === EMPTY) c = ka === kb ? 0 : ka === EMPTY ? -1 : 1;
    else if ((ka & 3) === NUMBER && (kb & 3) === NUMBER) c = numbers![a]! - numbers![b]!;
    else if (packed[a] !== packed[b]) c = packed[a]! < packed[b]! ? -1 : 1;
    else c = full(a, ka, b, kb);
    return c === 0 ? a - b : c * sign;
  };
  const positions = yield* merge_sort_steps(n, compare);
  return positions_to_indices(positions, indices);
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
