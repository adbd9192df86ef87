import type { Engine } from "./engines";

// The SQL of single-row edits, written by the front end and sent through the
// ordinary query command: one cell's UPDATE, a row's DELETE, INSERTs of new
// and copied rows, and the inverse statements kept for undo. Pure functions,
// the same answer for the same input.
//
// Two kinds of values reach them:
// - typed: what the user typed into a cell. Blanks around it are dropped, and
//   an empty text or the word NULL (any case) means NULL.
// - exact: a value read from a row (keys, copies, inverse statements). It is
//   written as it is: no trimming, '' and the text "NULL" stay texts, only a
//   null cell is NULL.

/** A cell of a result row: its text, or null for SQL NULL. */
export type Cell = string | null;

/** What the builders know of a column: the fields of its `ColumnInfo`. */
export interface ColumnType {
  name: string;
  type: string;
  key: string;
  extra: string;
}

/** One key column and the value that finds the row. */
export type KeyPair = readonly [column: string, value: Cell];

export type ValueKind = "typed" | "exact";

// ---- Type classes -----------------------------------------------------------
//
// A column's class comes from the first word of its type, looked up in these
// lists, the same on every engine. Testing the whole type text for substrings
// would read interval, int4range, point or enum('print', …) as numbers.

const INTEGER_TYPES = new Set([
  "tinyint", "smallint", "mediumint", "middleint", "int", "integer", "bigint",
  "int1", "int2", "int3", "int4", "int8",
  "serial", "smallserial", "bigserial", "serial2", "serial4", "serial8",
]);
/** Fixed-point types: a decimal point, no exponent. */
const FIXED_TYPES = new Set(["decimal", "dec", "numeric", "fixed"]);
/** Floating-point types: a decimal point and an exponent. */
const FLOAT_TYPES = new Set(["float", "float4", "float8", "double", "real"]);
/** Numeric for input filtering only; their literals stay quoted. */
const OTHER_NUMERIC_TYPES = new Set(["money", "bit", "number"]);
const BOOLEAN_TYPES = new Set(["bool", "boolean"]);
const SERIAL_TYPES = new Set(["serial", "smallserial", "bigserial", "serial2", "serial4", "serial8"]);

/** The first word of a type, lower-cased: "int" of "INT(10) UNSIGNED", "double" of "double precision". */
export function type_word(type: string | null | undefined): string {
  return (type ?? "").trim().toLowerCase().match(/^[a-z0-9_]+/)?.[0] ?? "";
}

function full_type(type: string | null | undefined): string {
  return (type ?? "").trim().toLowerCase();
}

export function is_boolean_type(type: string | null | undefined): boolean {
  const t = full_type(type);
  return BOOLEAN_TYPES.has(type_word(t)) || t === "bit(1)" || t === "tinyint(1)";
}

export function is_numeric_type(type: string | null | undefined): boolean {
  const w = type_word(type);
  return INTEGER_TYPES.has(w) || FIXED_TYPES.has(w) || FLOAT_TYPES.has(w) || OTHER_NUMERIC_TYPES.has(w);
}

// ---- Names and literals ----------------------------------------------------

export function quote_identifier(name: string, engine: Engine): string {
  if (engine === "mysql") return "`" + name.replaceAll("`", "``") + "`";
  return '"' + name.replaceAll('"', '""') + '"';
}

const TRUE_WORDS = new Set(["true", "t", "1", "yes", "y"]);
const FALSE_WORDS = new Set(["false", "f", "0", "no", "n"]);
const NUMBER_WITH_EXPONENT = /^-?\d+(\.\d+)?([eE][+-]?\d+)?$/;
const PLAIN_NUMBER = /^-?\d+(\.\d+)?$/;
const DIGITS = /^\d+$/;

function quote_text(v: string, engine: Engine): string {
  // MySQL reads backslash escapes in texts; every MySQL session of the
  // program runs without NO_BACKSLASH_ESCAPES, so this form holds.
  if (engine === "mysql") return "'" + v.replaceAll("\\", "\\\\").replaceAll("'", "\\'") + "'";
  return "'" + v.replaceAll("'", "''") + "'";
}

function boolean_literal(truth: boolean, type: string, engine: Engine): string {
  if (engine === "mysql") return truth ? "1" : "0";
  // A PostgreSQL bit(1) column takes a bit string, not a boolean.
  if (engine === "postgresql" && type_word(type) === "bit") return truth ? "'1'" : "'0'";
  return truth ? "TRUE" : "FALSE";
}

// PostgreSQL reads a bare 1.2345678 as numeric and compares it with a real
// column in double precision, where it never equals the stored float; a bare
// -0 is the integer 0 and stores +0. A text cast to the column's own type
// means the very value stored. The name after :: is one of these, never the
// catalogue's text.
const PG_REAL = /^(real|float4)$/;
const PG_DOUBLE = /^(double precision|float8)$/;
const PG_NUMERIC = /^(numeric|decimal)(\s*\(\s*\d+\s*(,\s*-?\d+\s*)?\))?$/;

/** The PostgreSQL type a literal of a column of this type is cast to, or null when it needs none. */
function pg_literal_type(type: string | null | undefined): "real" | "double precision" | "numeric" | null {
  const t = full_type(type).replace(/\s+/g, " ");
  if (PG_REAL.test(t)) return "real";
  if (PG_DOUBLE.test(t)) return "double precision";
  if (PG_NUMERIC.test(t)) return "numeric";
  return null;
}

const MYSQL_BYTE_TYPES = new Set(["binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob"]);
const MYSQL_HEX_CELL = /^0x[0-9a-f]+$/i;
const MYSQL_BIT_CELL = /^b'[01]+'$/;

/** The literal of a non-null value under its column's type; `v` is used as given. */
function literal_of(v: string, type: string | null | undefined, engine: Engine): string {
  const t = full_type(type);
  const word = type_word(t);
  if (is_boolean_type(t)) {
    const c = v.toLowerCase();
    if (TRUE_WORDS.has(c)) return boolean_literal(true, t, engine);
    if (FALSE_WORDS.has(c)) return boolean_literal(false, t, engine);
  }
  const cast = engine === "postgresql" ? pg_literal_type(t) : null;
  if (cast !== null) return `${quote_text(v, engine)}::${cast}`;
  const numeric = INTEGER_TYPES.has(word) || FIXED_TYPES.has(word) || FLOAT_TYPES.has(word);
  if (engine === "mysql") {
    if (numeric && PLAIN_NUMBER.test(v)) return v;
    // MySQL bytes are shown as the literal of the bytes (0x… and b'…'),
    // which writes them back; quoted, it would store the text.
    if (MYSQL_BYTE_TYPES.has(word) && MYSQL_HEX_CELL.test(v)) return v;
    if (word === "bit" && MYSQL_BIT_CELL.test(v)) return v;
    // A MySQL BIT column reads a quoted text as its bytes: a number goes bare.
    if (word === "bit" && DIGITS.test(v)) return v;
  } else if (numeric && NUMBER_WITH_EXPONENT.test(v)) {
    return v;
  }
  return quote_text(v, engine);
}

/**
 * The literal of a typed value: blanks around it are dropped, and an empty
 * text or NULL in any letter case is NULL.
 */
export function build_sql_literal(value: Cell, type: string | null | undefined, engine: Engine): string {
  if (value === null) return "NULL";
  const v = value.trim();
  if (v === "" || v.toUpperCase() === "NULL") return "NULL";
  return literal_of(v, type, engine);
}

/** The literal of a value read from a row: written exactly, only null is NULL. */
export function build_exact_literal(value: Cell, type: string | null | undefined, engine: Engine): string {
  if (value === null) return "NULL";
  if (engine === "mysql" && is_single_float(type)) {
    const exact = float_sql_text(value);
    if (exact !== null) return exact;
  }
  return literal_of(value, type, engine);
}

// ---- MySQL FLOAT values --------------------------------------------------------
//
// A FLOAT holds a single-precision number, which MySQL sends as text with six
// significant digits: not the value stored. The table screen reads such
// columns as the double each float widens to (exact) and shows the shortest
// text that reads back as the same float. Neither the six digits nor that
// short text find the row: the server compares a FLOAT as its double, so a
// stored 1.2345678 equals only 1.2345677614212036, which is also the text
// that stores it back (3.4028235e38, the short text of the largest float, is
// out of range as a double).

/** Whether a MySQL column type is FLOAT (single precision; FLOAT(p) above 24 reads as double). */
export function is_single_float(type: string | null | undefined): boolean {
  return type_word(type) === "float";
}

/** The double a float text stands for, in a form MySQL reads; null when it is not a float's number. */
export function float_sql_text(value: string): string | null {
  if (!NUMBER_WITH_EXPONENT.test(value)) return null;
  const f = Math.fround(Number(value));
  if (!Number.isFinite(f)) return null;
  return String(f).replace("e+", "e");
}

/**
 * What the screen shows of a float read exactly (as its double): with the
 * column's scale when FLOAT(M,D) gives one and that text reads back as the
 * same float, else the shortest text that does. Any other text as it is.
 */
export function float_shown_text(exact: string, type: string | null | undefined): string {
  const x = Number(exact);
  if (exact.trim() === "" || !Number.isFinite(x) || Math.fround(x) !== x) return exact;
  const scale = /^\s*float\s*\(\s*\d+\s*,\s*(\d+)\s*\)/i.exec(type ?? "")?.[1];
  if (scale !== undefined && Number(scale) <= 100) {
    const fixed = x.toFixed(Number(scale));
    if (Math.fround(Number(fixed)) === x) return fixed;
  }
  for (let digits = 1; digits < 9; digits++) {
    const short = Number(x.toPrecision(digits));
    if (Math.fround(short) === x) return String(short).replace("e+", "e");
  }
  return String(Number(x.toPrecision(9))).replace("e+", "e");
}

function literal(kind: ValueKind, value: Cell, type: string | undefined, engine: Engine): string {
  return kind === "typed" ? build_sql_literal(value, type, engine) : build_exact_literal(value, type, engine);
}

function type_of(columns: readonly ColumnType[], name: string): ColumnType | undefined {
  return columns.find((c) => c.name === name);
}

// ---- Column roles ------------------------------------------------------------
//
// PostgreSQL's column list says nothing of what the server fills in: the
// table screen reads it and marks such columns in `extra` with these words.

/** A column whose default draws from a sequence (serial, or DEFAULT nextval(...)). */
export const PG_SEQUENCE_DEFAULT = "default nextval";
/** An identity column that takes no value of its own without OVERRIDING SYSTEM VALUE. */
export const PG_IDENTITY_ALWAYS = "identity always";
/** An identity column that takes a given value. */
export const PG_IDENTITY_BY_DEFAULT = "identity by default";
/** A generated column, the words MySQL uses. */
export const PG_GENERATED = "STORED GENERATED";

export function is_auto_increment_column(
  entry: ColumnType,
  engine: Engine,
  columns: readonly ColumnType[] = [entry],
): boolean {
  const extra = entry.extra.toLowerCase();
  if (extra.includes("auto_increment") || extra.includes("autoincrement")) return true;
  if (engine === "postgresql") {
    return SERIAL_TYPES.has(type_word(entry.type)) || extra.includes("identity") || extra.includes(PG_SEQUENCE_DEFAULT);
  }
  if (engine === "sqlite") {
    // Only a table's one INTEGER PRIMARY KEY stands for the row id; a key of
    // several integer columns takes no values of its own.
    return (
      entry.key === "PRI" && full_type(entry.type) === "integer" && columns.filter((c) => c.key === "PRI").length === 1
    );
  }
  return false;
}

/**
 * A column whose values the server computes: an INSERT or UPDATE naming it
 * fails. MySQL marks it in EXTRA; SQLite leaves it out of the table's column
 * list, so a result column without an entry is one (when there is a list).
 */
export function is_generated_column(name: string, engine: Engine, columns: readonly ColumnType[]): boolean {
  const entry = type_of(columns, name);
  if (!entry) return engine === "sqlite" && columns.length > 0;
  const extra = entry.extra.toUpperCase();
  return extra.includes("VIRTUAL GENERATED") || extra.includes("STORED GENERATED");
}

// ---- Statements --------------------------------------------------------------

/** The key condition, written exactly; null when a key value is null (no row is found by it). */
export function build_where_clause(keys: readonly KeyPair[], engine: Engine, columns: readonly ColumnType[]): string | null {
  if (keys.length === 0 || keys.some(([, v]) => v === null)) return null;
  return keys
    .map(([name, v]) => `${quote_identifier(name, engine)} = ${build_exact_literal(v, type_of(columns, name)?.type, engine)}`)
    .join(" AND ");
}

/** One cell's UPDATE; `kind` says whether the new value was typed or taken from a row. Null without a usable key. */
export function build_update_sql(
  table: string,
  column: string,
  value: Cell,
  keys: readonly KeyPair[],
  engine: Engine,
  columns: readonly ColumnType[],
  kind: ValueKind = "typed",
): string | null {
  const where = build_where_clause(keys, engine, columns);
  if (where === null) return null;
  const set = `${quote_identifier(column, engine)} = ${literal(kind, value, type_of(columns, column)?.type, engine)}`;
  const sql = `UPDATE ${quote_identifier(table, engine)} SET ${set} WHERE ${where}`;
  return engine === "mysql" ? `${sql} LIMIT 1` : sql;
}

export function build_delete_sql(
  table: string,
  keys: readonly KeyPair[],
  engine: Engine,
  columns: readonly ColumnType[],
): string | null {
  const where = build_where_clause(keys, engine, columns);
  if (where === null) return null;
  const sql = `DELETE FROM ${quote_identifier(table, engine)} WHERE ${where}`;
  return engine === "mysql" ? `${sql} LIMIT 1` : sql;
}

/**
 * An INSERT of one row. Generated columns are always left out; key columns
 * when `omitKeys`, auto-increment columns when `omitAutoIncrement`. Values
 * are exact (a copied row) unless `kind` is "typed".
 */
export function build_insert_sql(
  table: string,
  columnNames: readonly string[],
  values: readonly Cell[],
  engine: Engine,
  columns: readonly ColumnType[],
  omitKeys: boolean,
  omitAutoIncrement: boolean,
  kind: ValueKind = "exact",
): string {
  const names: string[] = [];
  const literals: string[] = [];
  let overridesIdentity = false;
  columnNames.forEach((name, i) => {
    const entry = type_of(columns, name);
    if (is_generated_column(name, engine, columns)) return;
    if (omitKeys && entry?.key === "PRI") return;
    if (omitAutoIncrement && entry && is_auto_increment_column(entry, engine, columns)) return;
    if (engine === "postgresql" && entry?.extra.toLowerCase().includes(PG_IDENTITY_ALWAYS)) overridesIdentity = true;
    names.push(quote_identifier(name, engine));
    literals.push(literal(kind, values[i] ?? null, entry?.type, engine));
  });
  const target = quote_identifier(table, engine);
  if (names.length === 0) {
    // PostgreSQL and SQLite have no empty column list.
    return engine === "mysql" ? `INSERT INTO ${target} () VALUES ();` : `INSERT INTO ${target} DEFAULT VALUES;`;
  }
  // A value for a GENERATED ALWAYS identity is refused unless the statement says it overrides it.
  const overriding = overridesIdentity ? " OVERRIDING SYSTEM VALUE" : "";
  return `INSERT INTO ${target} (${names.join(", ")})${overriding} VALUES (${literals.join(", ")});`;
}

/**
 * "Duplicar fila": the INSERT of a copy of the row, without the server-filled
 * columns, and without the key columns unless `withKeys`. A copy that carries
 * its whole key can be taken back by deleting that key; a copy whose key the
 * server gives cannot.
 */
export function build_duplicate(
  table: string,
  columnNames: readonly string[],
  row: readonly Cell[],
  engine: Engine,
  columns: readonly ColumnType[],
  primaryKeys: readonly string[],
  withKeys: boolean,
): { sql: string; undo: string | null } {
  const sql = build_insert_sql(table, columnNames, row, engine, columns, !withKeys, true);
  if (!withKeys || primaryKeys.length === 0) return { sql, undo: null };
  const serverKey = primaryKeys.some((k) => {
    const entry = type_of(columns, k);
    return entry !== undefined && is_auto_increment_column(entry, engine, columns);
  });
  if (serverKey) return { sql, undo: null };
  const keys: KeyPair[] = primaryKeys.map((k) => {
    const i = columnNames.indexOf(k);
    return [k, i >= 0 ? (row[i] ?? null) : null];
  });
  return { sql, undo: build_delete_sql(table, keys, engine, columns) };
}

/** The UPDATE of a whole row by its key, values written exactly; null without a key or anything to set. */
export function build_row_update_sql(
  table: string,
  columnNames: readonly string[],
  row: readonly Cell[],
  primaryKeys: readonly string[],
  engine: Engine,
  columns: readonly ColumnType[],
): string | null {
  if (primaryKeys.length === 0) return null;
  const keys: KeyPair[] = primaryKeys.map((k) => {
    const i = columnNames.indexOf(k);
    return [k, i >= 0 ? (row[i] ?? null) : null];
  });
  const where = build_where_clause(keys, engine, columns);
  if (where === null) return null;
  const assignments: string[] = [];
  columnNames.forEach((name, i) => {
    if (primaryKeys.includes(name) || is_generated_column(name, engine, columns)) return;
    const v = build_exact_literal(row[i] ?? null, type_of(columns, name)?.type, engine);
    assignments.push(`${quote_identifier(name, engine)} = ${v}`);
  });
  if (assignments.length === 0) return null;
  const sql = `UPDATE ${quote_identifier(table, engine)} SET ${assignments.join(", ")} WHERE ${where}`;
  return engine === "mysql" ? `${sql} LIMIT 1;` : `${sql};`;
}

// ---- Typing into cells -------------------------------------------------------

/** Filters what is typed or pasted into a cell of the given type. */
export function sanitize_cell_input(text: string, type: string | null | undefined): string {
  const t = full_type(type);
  if (is_boolean_type(t)) {
    const c = text.toLowerCase();
    if (c === "" || c === "null") return "";
    if (c.length === 1 && "01tfyn".includes(c)) return c;
    if (c.startsWith("true")) return "1";
    if (c.startsWith("false")) return "0";
    return c.replace(/[^01]/g, "").slice(0, 1);
  }
  if (!is_numeric_type(t)) return text;
  const word = type_word(t);
  const unsigned = t.includes("unsigned");
  const point = FIXED_TYPES.has(word) || FLOAT_TYPES.has(word) || word === "money";
  const exponent = FLOAT_TYPES.has(word);
  let out = "";
  let minus = false;
  let dot = false;
  let e = -1;
  for (const ch of text) {
    if (ch >= "0" && ch <= "9") {
      out += ch;
    } else if (ch === "-" && !unsigned && out === "" && !minus) {
      out += ch;
      minus = true;
    } else if (ch === "." && point && !dot && e < 0) {
      out += ch;
      dot = true;
    } else if ((ch === "e" || ch === "E") && exponent && e < 0 && /\d/.test(out)) {
      out += ch;
      e = out.length;
    } else if ((ch === "-" || ch === "+") && e === out.length) {
      // The exponent's own sign, right after the e.
      out += ch;
    }
  }
  return out;
}

/** Whether a cell reads as a plain decimal number. */
export function looks_numeric(value: Cell): boolean {
  if (value === null || value === "" || value === "NULL") return false;
  return PLAIN_NUMBER.test(value.trim());
}
