import type { Engine } from "../../lib/engines";
import type { QueryResult } from "../../lib/commands";
import {
  PG_GENERATED,
  PG_IDENTITY_ALWAYS,
  PG_IDENTITY_BY_DEFAULT,
  PG_SEQUENCE_DEFAULT,
  build_exact_literal,
  build_where_clause,
  float_shown_text,
  is_auto_increment_column,
  is_generated_column,
  is_single_float,
  quote_identifier,
  type_word,
  type Cell,
  type ColumnType,
  type KeyPair,
} from "../../lib/rowSql";

// The pure parts of the table screen: its page statements, the undo stack,
// which cells hold bytes the text protocol cannot give back, and how a row's
// key is read.

export const PAGE_SIZES = [100, 500, 1000, 5000, 10000, 50000] as const;

export interface UndoEntry {
  sql: string;
  label: string;
}

/** How many changes can be taken back, newest last. */
export const UNDO_LIMIT = 15;

/** The stack with `entry` on top; the oldest fall away beyond the limit. */
export function push_undo(stack: readonly UndoEntry[], entry: UndoEntry): UndoEntry[] {
  return [...stack.slice(-(UNDO_LIMIT - 1)), entry];
}

/** ORDER BY the key columns, so that pages neither overlap nor skip rows; empty without a key. */
export function order_by_clause(primaryKeys: readonly string[], engine: Engine): string {
  if (primaryKeys.length === 0) return "";
  return " ORDER BY " + primaryKeys.map((k) => quote_identifier(k, engine)).join(", ");
}

/** The page's statement; `also` are expressions read after every column of SELECT *. */
export function page_sql(
  table: string,
  engine: Engine,
  primaryKeys: readonly string[],
  page: number,
  size: number,
  also: readonly string[] = [],
): string {
  const list = ["*", ...also].join(", ");
  return `SELECT ${list} FROM ${quote_identifier(table, engine)}${order_by_clause(primaryKeys, engine)} LIMIT ${size} OFFSET ${page * size}`;
}

// ---- FLOAT columns read exactly ------------------------------------------------

/** A MySQL FLOAT column as its exact text: the double it widens to (x * 1 is exact). */
function exact_float(name: string): string {
  return `${quote_identifier(name, "mysql")} * 1e0`;
}

/** The MySQL FLOAT columns that SELECT * shows (an INVISIBLE one it leaves out). */
export function float_columns(columns: readonly ColumnType[], engine: Engine): ColumnType[] {
  if (engine !== "mysql") return [];
  return columns.filter((c) => is_single_float(c.type) && !c.extra.toUpperCase().includes("INVISIBLE"));
}

/**
 * How a row of a table without a key is found again: columns read with the
 * page after every other, each row's cells of them kept beside the page.
 * PostgreSQL: the row's table (a partition or child shares the parent's
 * page), its place, and a digest of its whole text (a place is reused after
 * an UPDATE or VACUUM FULL, so the place alone may name another row).
 * SQLite: its row id, under a name no column takes.
 */
export interface RowLocator {
  engine: "postgresql" | "sqlite";
  /** The expressions read after SELECT *. */
  reads: string[];
}

/** The name of SQLite's row id that no column shadows, or null when every one is taken. */
export function sqlite_rowid_name(names: readonly string[]): string | null {
  const taken = new Set(names.map((n) => n.toLowerCase()));
  return ["rowid", "oid", "_rowid_"].find((n) => !taken.has(n)) ?? null;
}

/**
 * The statement that tells whether a table can be located row by row: it
 * answers one cell, the relation's kind ("r" or "p" on PostgreSQL, "table"
 * on SQLite, which a view, a sequence or a foreign table is not). Null on
 * MySQL, whose copies need no locator.
 */
export function table_kind_sql(table: string, engine: Engine): string | null {
  const literal = (v: string) => "'" + v.replaceAll("'", "''") + "'";
  if (engine === "postgresql") {
    return `SELECT relkind::text FROM pg_catalog.pg_class WHERE oid = to_regclass(${literal(quote_identifier(table, engine))})`;
  }
  if (engine === "sqlite") return `SELECT type FROM sqlite_master WHERE name = ${literal(table)}`;
  return null;
}

/** The locator of a table of this kind (a cell of `table_kind_sql`), or null when its rows cannot be located. */
export function row_locator(
  table: string,
  engine: Engine,
  kind: Cell | undefined,
  names: readonly string[],
): RowLocator | null {
  if (engine === "postgresql" && (kind === "r" || kind === "p")) {
    const whole = `md5(ROW(${quote_identifier(table, engine)}.*)::text)`;
    return { engine, reads: ["tableoid::text", "ctid::text", whole] };
  }
  if (engine === "sqlite" && kind === "table") {
    const rowid = sqlite_rowid_name(names);
    return rowid === null ? null : { engine, reads: [rowid] };
  }
  return null;
}

/**
 * A page's statement and how its answer becomes the page: each FLOAT column
 * is read a second time exactly, after SELECT *, and its cells are replaced
 * by what `float_shown_text` makes of those exact values, which the row
 * builders write back as the very floats stored. A `locator`'s columns come
 * last; `locators` gives each row's cells of them, and the page leaves them out.
 */
export function page_read(
  table: string,
  engine: Engine,
  columns: readonly ColumnType[],
  page: number,
  size: number,
  locator: RowLocator | null = null,
): { sql: string; page: (result: QueryResult) => QueryResult; locators: (result: QueryResult) => Cell[][] | null } {
  const floats = float_columns(columns, engine);
  const reads = locator?.reads ?? [];
  const also = [...floats.map((c) => exact_float(c.name)), ...reads];
  const sql = page_sql(table, engine, primary_keys_of(columns), page, size, also);
  const fold = (result: QueryResult): QueryResult => {
    const shown = result.columns.length - also.length;
    if (also.length === 0 || shown < 0) return result;
    const names = result.columns.slice(0, shown);
    const at = floats.map((c) => names.indexOf(c.name));
    const rows = result.rows.map((row) => {
      const out = row.slice(0, shown);
      at.forEach((i, j) => {
        const exact = row[shown + j] ?? null;
        if (i >= 0) out[i] = exact === null ? null : float_shown_text(exact, floats[j]!.type);
      });
      return out;
    });
    return { ...result, columns: names, rows };
  };
  const locators = (result: QueryResult): Cell[][] | null => {
    const from = result.columns.length - reads.length;
    if (reads.length === 0 || from < 0) return null;
    return result.rows.map((row) => row.slice(from, from + reads.length).map((v) => v ?? null));
  };
  return { sql, page: fold, locators };
}

export function count_sql(table: string, engine: Engine): string {
  return `SELECT COUNT(*) FROM ${quote_identifier(table, engine)}`;
}

export function page_count(total: number | null, size: number): number | null {
  if (total === null) return null;
  return Math.max(1, Math.ceil(total / size));
}

export function primary_keys_of(columns: readonly ColumnType[]): string[] {
  return columns.filter((c) => c.key === "PRI").map((c) => c.name);
}

// MySQL sends these types' raw bytes over the text protocol; what reaches the
// page is not the value, so writing it back would corrupt the row.
const MYSQL_BINARY_TYPES = new Set([
  "binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob", "bit",
  "geometry", "point", "linestring", "polygon", "multipoint", "multilinestring",
  "multipolygon", "geometrycollection", "geomcollection",
]);
const SQLITE_BLOB_CELL = /^<blob \d+ bytes>$/;
/** How the MySQL runner shows a value of bytes, and one of a BIT column. */
const MYSQL_HEX_CELL = /^0x[0-9A-Fa-f]+$/;
const MYSQL_BIT_CELL = /^b'[01]+'$/;
const PG_BYTEA_CELL = /^<bytea \d+ bytes>$/;

function type_of_column(columns: readonly ColumnType[], name: string): string | undefined {
  return columns.find((c) => c.name === name)?.type;
}

/** Whether a column holds bytes whose shown text is not the stored value. */
export function is_binary_column(name: string, engine: Engine, columns: readonly ColumnType[]): boolean {
  const word = type_word(type_of_column(columns, name));
  if (engine === "mysql") return MYSQL_BINARY_TYPES.has(word);
  if (engine === "sqlite") return word === "blob";
  return word === "bytea";
}

/** Whether a cell of a result is binary: by its column's type, or by the driver's stand-in text for bytes. */
export function is_binary_cell(name: string, value: Cell, engine: Engine, columns: readonly ColumnType[]): boolean {
  if (is_binary_column(name, engine, columns)) return value !== null;
  if (value === null) return false;
  if (engine === "sqlite") return SQLITE_BLOB_CELL.test(value);
  if (engine === "postgresql") return PG_BYTEA_CELL.test(value);
  return false;
}

export function row_has_binary(
  names: readonly string[],
  row: readonly Cell[],
  engine: Engine,
  columns: readonly ColumnType[],
): boolean {
  return names.some((n, i) => is_binary_cell(n, row[i] ?? null, engine, columns));
}

/**
 * Why rows of the table cannot be edited, or null when they can: a key that
 * is binary, or that the page does not show (an invisible column), cannot
 * find its row again.
 */
export function key_problem(
  primaryKeys: readonly string[],
  resultColumns: readonly string[],
  engine: Engine,
  columns: readonly ColumnType[],
): "none" | "unusable" | null {
  if (primaryKeys.length === 0) return "none";
  if (primaryKeys.some((k) => !resultColumns.includes(k) || is_binary_column(k, engine, columns))) return "unusable";
  return null;
}

export type KeyResult = { ok: true; keys: KeyPair[] } | { ok: false; error: string };

/** The row's key, each column found by name in the result; a null or binary value cannot address the row. */
export function key_of_row(
  primaryKeys: readonly string[],
  resultColumns: readonly string[],
  row: readonly Cell[],
  engine: Engine,
  columns: readonly ColumnType[],
): KeyResult {
  const keys: KeyPair[] = [];
  for (const k of primaryKeys) {
    const i = resultColumns.indexOf(k);
    const v = i >= 0 ? (row[i] ?? null) : null;
    if (v === null) return { ok: false, error: `Valor de PK nulo (${k})` };
    if (is_binary_cell(k, v, engine, columns)) return { ok: false, error: BINARY_KEY_TEXT };
    // SQLite shows each bad sequence of a text that is not UTF-8 as U+FFFD:
    // such a key would look for another value, and a stored U+FFFD cannot be
    // told from a shown one.
    if (engine === "sqlite" && v.includes(REPLACEMENT)) return { ok: false, error: LOSSY_KEY_TEXT };
    keys.push([k, v]);
  }
  return { ok: true, keys };
}

export const BINARY_KEY_TEXT = "No se puede usar una clave binaria para localizar la fila";
export const LOSSY_KEY_TEXT = "No se puede usar una clave que no es UTF-8 válido para localizar la fila";

/** What SQLite's cells show in place of each sequence of a text that is not UTF-8. */
export const REPLACEMENT = "\uFFFD";

// ---- SQLite text that is not UTF-8 -------------------------------------------------
//
// The page shows such a text with U+FFFD in place of each bad sequence, which
// is not the value: what a change writes back is the stored bytes, read by
// the row's key in hex and written as the text of those bytes (which SQLite
// reads in the file's own encoding, as hex() gave them).

/** The SQLite columns of `names` whose cells in `row` may not be the stored text. */
export function lossy_text_columns(names: readonly string[], row: readonly Cell[], engine: Engine): string[] {
  if (engine !== "sqlite") return [];
  return names.filter((_, i) => (row[i] ?? "").includes(REPLACEMENT));
}

/** The statement that reads the stored bytes of those columns' texts, in hex, by the row's key; null without a key. */
export function sqlite_text_bytes_sql(
  table: string,
  names: readonly string[],
  keys: readonly KeyPair[],
  columns: readonly ColumnType[],
): string | null {
  const where = build_where_clause(keys, "sqlite", columns);
  if (names.length === 0 || where === null) return null;
  const list = names
    .map((n) => {
      const q = quote_identifier(n, "sqlite");
      return `CASE typeof(${q}) WHEN 'text' THEN hex(${q}) END`;
    })
    .join(", ");
  return `SELECT ${list} FROM ${quote_identifier(table, "sqlite")} WHERE ${where} LIMIT 1`;
}

const HEX_DIGITS = /^(?:[0-9A-F]{2})*$/;

/** The SQLite literal of a text's stored bytes, given by hex(); null for anything that is not such hex. */
export function sqlite_text_literal(hex: Cell): string | null {
  if (hex === null || !HEX_DIGITS.test(hex)) return null;
  return `CAST(X'${hex}' AS TEXT)`;
}

/**
 * The INSERT that puts a stored SQLite row back, the cells named in
 * `exact` (column to literal) written by those literals, every other value
 * as read; null when nothing is to be written.
 */
export function sqlite_insert_with_literals(
  table: string,
  names: readonly string[],
  row: readonly Cell[],
  exact: ReadonlyMap<string, string>,
  columns: readonly ColumnType[],
): string | null {
  if (names.length === 0) return null;
  const values = names.map((n, i) => exact.get(n) ?? build_exact_literal(row[i] ?? null, type_of_column(columns, n), "sqlite"));
  const list = names.map((n) => quote_identifier(n, "sqlite")).join(", ");
  return `INSERT INTO ${quote_identifier(table, "sqlite")} (${list}) VALUES (${values.join(", ")});`;
}

/**
 * "Duplicar fila" of a SQLite row whose text the page cannot show as
 * stored: the server copies the stored row, found by its key, into the
 * columns `build_duplicate` would write (the key's only `withKeys`, never
 * the row id the server numbers). Null without a key.
 */
export function sqlite_copy_by_key(
  table: string,
  names: readonly string[],
  keys: readonly KeyPair[],
  columns: readonly ColumnType[],
  withKeys: boolean,
): string | null {
  const where = build_where_clause(keys, "sqlite", columns);
  if (where === null) return null;
  const target = quote_identifier(table, "sqlite");
  const copied = names.filter((n) => {
    const entry = columns.find((c) => c.name === n);
    if (!withKeys && entry?.key === "PRI") return false;
    return !(entry && is_auto_increment_column(entry, "sqlite", columns));
  });
  if (copied.length === 0) return `INSERT INTO ${target} DEFAULT VALUES;`;
  const list = copied.map((n) => quote_identifier(n, "sqlite")).join(", ");
  return `INSERT INTO ${target} (${list}) SELECT ${list} FROM ${target} WHERE ${where};`;
}

/** The UPDATE that sets one SQLite cell to a literal, by the row's key; null without a key. */
export function sqlite_update_with_literal(
  table: string,
  column: string,
  literal: string,
  keys: readonly KeyPair[],
  columns: readonly ColumnType[],
): string | null {
  const where = build_where_clause(keys, "sqlite", columns);
  if (where === null) return null;
  return `UPDATE ${quote_identifier(table, "sqlite")} SET ${quote_identifier(column, "sqlite")} = ${literal} WHERE ${where}`;
}

/** What the delete confirmation shows of a key: col = 'value' pairs. */
export function describe_key(keys: readonly KeyPair[]): string {
  return keys.map(([k, v]) => `${k} = '${v ?? ""}'`).join(" AND ");
}

/** A typed value as the builders store it: trimmed, and '' or NULL as null. */
export function typed_value(value: string): Cell {
  const v = value.trim();
  return v === "" || v.toUpperCase() === "NULL" ? null : v;
}

/**
 * The key that finds the row after a cell edit: the edited column's new value
 * when it is a key column. Null when that new value is null.
 */
export function key_after_edit(keys: readonly KeyPair[], column: string, newValue: Cell): KeyPair[] | null {
  if (!keys.some(([k]) => k === column)) return [...keys];
  if (newValue === null) return null;
  return keys.map(([k, v]) => (k === column ? [k, newValue] : [k, v]) as KeyPair);
}

// ---- What PostgreSQL fills in --------------------------------------------------

/** The columns of a PostgreSQL table that the server fills in: sequence defaults, identities, generated columns. */
export function pg_server_filled_sql(table: string): string {
  return (
    "SELECT column_name, column_default, is_identity, identity_generation, is_generated FROM information_schema.columns " +
    `WHERE table_schema = 'public' AND table_name = '${table.replaceAll("'", "''")}'`
  );
}

/** Column name to the words its `extra` gets, from the rows of `pg_server_filled_sql`. */
export function pg_server_filled(rows: readonly (readonly Cell[])[]): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, columnDefault, identity, generation, generated] of rows) {
    if (name === null || name === undefined) continue;
    let words: string | null = null;
    if ((generated ?? "").toUpperCase() === "ALWAYS") words = PG_GENERATED;
    else if ((identity ?? "").toUpperCase() === "YES") {
      words = (generation ?? "").toUpperCase() === "ALWAYS" ? PG_IDENTITY_ALWAYS : PG_IDENTITY_BY_DEFAULT;
    } else if ((columnDefault ?? "").toLowerCase().startsWith("nextval(")) words = PG_SEQUENCE_DEFAULT;
    if (words !== null) out.set(name, words);
  }
  return out;
}

/** The column list as the row builders should see it, with the server-filled columns marked. */
export function with_server_filled<T extends ColumnType>(columns: readonly T[], marks: ReadonlyMap<string, string> | null): readonly T[] {
  if (marks === null || marks.size === 0) return columns;
  return columns.map((c) => {
    const words = marks.get(c.name);
    return words === undefined ? c : { ...c, extra: c.extra === "" ? words : `${c.extra} ${words}` };
  });
}

// ---- The stored row ----------------------------------------------------------------

/**
 * The statement that reads every stored column of one row by its key, or
 * only the columns named in `only`: the page's SELECT * leaves out invisible
 * columns, and PostgreSQL gives its values as the server writes them when
 * read as text (a json document keeps its key order and repeated keys, a
 * jsonb number its scale), where the page shows them re-serialised.
 * Generated columns are left out, as an INSERT cannot name them. Null
 * without a stored column or a usable key.
 */
export function stored_row_sql(
  table: string,
  engine: Engine,
  columns: readonly ColumnType[],
  keys: readonly KeyPair[],
  only?: readonly string[],
): { sql: string; names: string[] } | null {
  const names = columns
    .filter((c) => !is_generated_column(c.name, engine, columns) && (only === undefined || only.includes(c.name)))
    .map((c) => c.name);
  const where = build_where_clause(keys, engine, columns);
  if (names.length === 0 || where === null) return null;
  const list = names
    .map((n) => {
      const q = quote_identifier(n, engine);
      if (engine === "postgresql") return `${q}::text AS ${q}`;
      // An invisible FLOAT too: the row's text is exact whatever the page shows.
      return engine === "mysql" && is_single_float(type_of_column(columns, n)) ? `${exact_float(n)} AS ${q}` : q;
    })
    .join(", ");
  return { sql: `SELECT ${list} FROM ${quote_identifier(table, engine)} WHERE ${where} LIMIT 1`, names };
}

// ---- Copies of rows without a key ------------------------------------------------

/** The statements that copy a row of a table without a key, or why it cannot be copied. */
export type KeylessCopy =
  | {
      ok: true;
      /**
       * MySQL: a query answering one row for each differing stored row that
       * matches the shown one (at most two); the copy is made only when it
       * answers exactly one.
       */
      check: string | null;
      /** The INSERT … SELECT that copies the stored row; no row inserted means it is gone. */
      copy: string;
    }
  | { ok: false; error: string };

const LOCATOR_GONE = "la fila no se puede localizar";

function utf8_hex(text: string): string {
  return Array.from(new TextEncoder().encode(text), (b) => b.toString(16).padStart(2, "0").toUpperCase()).join("");
}

/** The MySQL condition that a shown cell holds exactly the stored bytes: no collation's padding or case folds it. */
function mysql_cell_match(name: string, value: Cell, columns: readonly ColumnType[]): string {
  const q = quote_identifier(name, "mysql");
  if (value === null) return `${q} IS NULL`;
  const type = type_of_column(columns, name);
  // The page shows a FLOAT by its exact double: compared as the number.
  if (is_single_float(type)) return `${q} = ${build_exact_literal(value, type, "mysql")}`;
  // Bytes are shown as the literal of their bytes: compared as those bytes.
  const word = type_word(type);
  if (word === "bit" && MYSQL_BIT_CELL.test(value)) return `${q} = ${value}`;
  if (MYSQL_BINARY_TYPES.has(word) && MYSQL_HEX_CELL.test(value)) return `HEX(${q}) = '${value.slice(2).toUpperCase()}'`;
  if (MYSQL_BINARY_TYPES.has(word) && value === "") return `${q} = ''`;
  return `HEX(CAST(${q} AS CHAR CHARACTER SET utf8mb4)) = '${utf8_hex(value)}'`;
}

/**
 * "Duplicar fila" on a table without a key: the server copies the stored
 * row, so that what the page does not show (an invisible column) or shows
 * rewritten (a PostgreSQL json document, a jsonb number) is copied as
 * stored. MySQL finds the row by every shown cell, byte for byte; PostgreSQL
 * and SQLite by the row's `locator` cells read with the page. Generated
 * columns are left out, and without `withKeys` the columns the server numbers.
 */
export function keyless_copy(
  table: string,
  engine: Engine,
  columns: readonly ColumnType[],
  shown: readonly string[],
  row: readonly Cell[],
  locator: readonly Cell[] | null,
  withKeys: boolean,
): KeylessCopy {
  const target = quote_identifier(table, engine);
  const stored = columns.filter((c) => !is_generated_column(c.name, engine, columns));
  const copied = stored.filter((c) => withKeys || !is_auto_increment_column(c, engine, columns));
  const list = copied.map((c) => quote_identifier(c.name, engine)).join(", ");
  const into = (source: string) => {
    if (copied.length === 0) return `INSERT INTO ${target} SELECT FROM ${target} WHERE ${source}`;
    const overriding =
      engine === "postgresql" && copied.some((c) => c.extra.toLowerCase().includes(PG_IDENTITY_ALWAYS))
        ? " OVERRIDING SYSTEM VALUE"
        : "";
    return `INSERT INTO ${target} (${list})${overriding} SELECT ${list} FROM ${target} WHERE ${source}`;
  };

  if (engine === "mysql") {
    if (shown.length === 0) return { ok: false, error: "la fila no tiene columnas que comparar" };
    const where = shown.map((n, i) => mysql_cell_match(n, row[i] ?? null, columns)).join(" AND ");
    const groups = stored.map((c) => {
      const q = quote_identifier(c.name, engine);
      // A digest of each stored value's bytes: grouping by a long text
      // itself would compare only its first bytes.
      return `MD5(CAST(${is_single_float(c.type) ? exact_float(c.name) : q} AS BINARY))`;
    });
    const check =
      groups.length > 0
        ? `SELECT 1 FROM ${target} WHERE ${where} GROUP BY ${groups.join(", ")} LIMIT 2`
        : `SELECT 1 FROM ${target} WHERE ${where} LIMIT 1`;
    const copy = copied.length === 0 ? `INSERT INTO ${target} () VALUES ()` : `${into(where)} LIMIT 1`;
    return { ok: true, check, copy };
  }

  if (engine === "postgresql") {
    const [oid, ctid, digest] = locator ?? [];
    if (!oid || !/^\d+$/.test(oid) || !ctid || !/^\(\d+,\d+\)$/.test(ctid) || !digest || !/^[0-9a-f]{32}$/.test(digest)) {
      return { ok: false, error: LOCATOR_GONE };
    }
    const where = `tableoid = '${oid}'::oid AND ctid = '${ctid}'::tid AND md5(ROW(${target}.*)::text) = '${digest}'`;
    return { ok: true, check: null, copy: into(where) };
  }

  const [rowid] = locator ?? [];
  const name = sqlite_rowid_name([...columns.map((c) => c.name), ...shown]);
  if (!rowid || !/^-?\d+$/.test(rowid) || name === null) return { ok: false, error: LOCATOR_GONE };
  return { ok: true, check: null, copy: into(`${name} = ${rowid}`) };
}
