import type { ColumnInfo, IndexInfo, TableOptions } from "../../../lib/commands";

// The MySQL table designer's pure parts: the type catalogue, reading a server
// column into an editable row and writing it back as a column definition,
// the ALTER TABLE sequences of a save, of an index and of the options.

export interface CatalogueType {
  id: string;
  hasLength: boolean;
  defaultLength: string;
  lengthCaption?: string;
  description: string;
}

export interface CatalogueGroup {
  group: string;
  types: CatalogueType[];
}

const t = (id: string, hasLength: boolean, defaultLength: string, description: string, lengthCaption?: string): CatalogueType => ({
  id,
  hasLength,
  defaultLength,
  description,
  ...(lengthCaption ? { lengthCaption } : {}),
});

export const MYSQL_TYPE_CATALOGUE: readonly CatalogueGroup[] = [
  {
    group: "Numérico",
    types: [
      t("TINYINT", true, "4", "Entero muy pequeño con signo (-128 a 127) o sin signo (0 a 255)."),
      t("SMALLINT", true, "6", "Entero pequeño con signo o sin signo."),
      t("MEDIUMINT", true, "9", "Entero mediano con signo o sin signo."),
      t("INT", true, "11", "Entero estándar de 4 bytes."),
      t("BIGINT", true, "20", "Entero grande de 8 bytes."),
      t("DECIMAL", true, "10,2", "Número decimal de precisión fija (M,D).", "precisión,escala"),
      t("FLOAT", true, "", "Coma flotante simple precisión."),
      t("DOUBLE", true, "", "Coma flotante doble precisión."),
      t("BIT", true, "1", "Campo de bits (M bits)."),
    ],
  },
  {
    group: "Texto",
    types: [
      t("VARCHAR", true, "255", "Cadena variable hasta M caracteres (1–65535)."),
      t("CHAR", true, "1", "Cadena de longitud fija M (rellena con espacios)."),
      t("TINYTEXT", false, "", "Texto hasta 255 caracteres."),
      t("TEXT", false, "", "Texto hasta 65.535 caracteres (2^16−1)."),
      t("MEDIUMTEXT", false, "", "Texto hasta 16 MB."),
      t("LONGTEXT", false, "", "Texto hasta 4 GB."),
      t("JSON", false, "", "Documento JSON validado por el servidor."),
    ],
  },
  {
    group: "Fecha y hora",
    types: [
      t("DATE", false, "", "Fecha (YYYY-MM-DD)."),
      t("TIME", true, "", "Hora (HH:MM:SS), opcional fracción de segundos.", "fsp"),
      t("DATETIME", true, "", "Fecha y hora (YYYY-MM-DD HH:MM:SS).", "fsp"),
      t("TIMESTAMP", true, "", "Marca temporal; rango 1970–2038 (UTC).", "fsp"),
      t("YEAR", true, "4", "Año en 2 o 4 dígitos."),
    ],
  },
  {
    group: "Binario",
    types: [
      t("BINARY", true, "1", "Binario longitud fija M bytes."),
      t("VARBINARY", true, "255", "Binario longitud variable hasta M bytes."),
      t("TINYBLOB", false, "", "BLOB hasta 255 bytes."),
      t("BLOB", false, "", "BLOB hasta 65 KB."),
      t("MEDIUMBLOB", false, "", "BLOB hasta 16 MB."),
      t("LONGBLOB", false, "", "BLOB hasta 4 GB."),
    ],
  },
  {
    group: "Especial",
    types: [
      t("BOOLEAN", false, "", "Sinónimo de TINYINT(1): 0 = false, distinto de 0 = true."),
      t("ENUM", true, "'a','b'", "Uno de los valores listados entre comillas.", "valores"),
      t("SET", true, "'a','b'", "Cero o más valores del conjunto definido.", "valores"),
    ],
  },
];

export function find_type(id: string): CatalogueType | undefined {
  const u = id.trim().toUpperCase();
  for (const g of MYSQL_TYPE_CATALOGUE) {
    const found = g.types.find((x) => x.id === u);
    if (found) return found;
  }
  return undefined;
}

export const DEFAULT_EXPRESSIONS = [
  "CURRENT_TIMESTAMP",
  "CURRENT_TIMESTAMP(3)",
  "CURRENT_TIMESTAMP(6)",
  "CURRENT_DATE",
  "CURRENT_TIME",
  "NOW()",
  "UUID()",
] as const;
export const ON_UPDATE_CHOICES = [
  { value: "", label: "Sin ON UPDATE" },
  { value: "CURRENT_TIMESTAMP", label: "CURRENT_TIMESTAMP" },
  { value: "CURRENT_TIMESTAMP(3)", label: "CURRENT_TIMESTAMP(3)" },
  { value: "CURRENT_TIMESTAMP(6)", label: "CURRENT_TIMESTAMP(6)" },
] as const;
export const COLLATIONS = [
  "utf8mb4_unicode_ci",
  "utf8mb4_general_ci",
  "utf8mb4_0900_ai_ci",
  "utf8mb4_bin",
  "utf8mb4_spanish_ci",
  "utf8_general_ci",
  "utf8_unicode_ci",
  "latin1_swedish_ci",
  "latin1_general_ci",
  "binary",
] as const;
export const REFERENTIAL_ACTIONS = ["RESTRICT", "CASCADE", "SET NULL", "NO ACTION", "SET DEFAULT"] as const;
export const ENGINES = ["InnoDB", "MyISAM", "MEMORY", "ARCHIVE", "CSV", "BLACKHOLE", "FEDERATED"] as const;
export const CHARSETS = ["utf8mb4", "utf8", "latin1", "ascii", "utf16", "binary"] as const;
export const ROW_FORMATS = ["", "DEFAULT", "DYNAMIC", "COMPACT", "REDUNDANT", "COMPRESSED"] as const;

// ---- Texts -----------------------------------------------------------------

export function q(name: string): string {
  return "`" + name.replaceAll("`", "``") + "`";
}

export function escape_mysql_string(v: string): string {
  return v.replaceAll("\\", "\\\\").replaceAll("'", "\\'");
}

/** The text with every line break as a text area holds it: LF. */
export function lf_breaks(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}

/** The text cut at its line breaks: its lines, and the break after each but the last (CR LF, LF or CR). */
function split_lines(text: string): { lines: string[]; breaks: string[] } {
  const lines: string[] = [];
  const breaks: string[] = [];
  let start = 0;
  for (const m of text.matchAll(/\r\n|\r|\n/g)) {
    lines.push(text.slice(start, m.index));
    breaks.push(m[0]);
    start = m.index + m[0].length;
  }
  lines.push(text.slice(start));
  return { lines, breaks };
}

/**
 * A comment as typed in a text area (which turns every CR LF and CR into
 * LF) over the one the server keeps. The breaks the user did not touch keep
 * their stored bytes: those in the longest common beginning and end of the
 * stored and the typed text (compared with every break as LF); any other
 * break is LF. An unchanged text is the stored one, byte for byte.
 */
export function keep_line_ends(stored: string, typed: string): string {
  const old = split_lines(stored);
  const now = split_lines(typed);
  const a = old.lines.join("\n");
  const b = now.lines.join("\n");
  if (a === b) return stored;
  let prefix = 0;
  while (prefix < a.length && prefix < b.length && a[prefix] === b[prefix]) prefix++;
  let suffix = 0;
  while (suffix < a.length - prefix && suffix < b.length - prefix && a[a.length - 1 - suffix] === b[b.length - 1 - suffix]) suffix++;
  // The LF at offset i of the typed text is stored break k when it lies in
  // the common beginning (same offset) or end (same distance from the end).
  const lf_offsets = (text: string) => [...text.matchAll(/\n/g)].map((m) => m.index);
  const oldAt = lf_offsets(a);
  const out: string[] = [];
  let line = 0;
  for (const at of lf_offsets(b)) {
    let kept = "\n";
    if (at < prefix) {
      const k = oldAt.indexOf(at);
      if (k >= 0) kept = old.breaks[k]!;
    } else if (b.length - at <= suffix) {
      const k = oldAt.indexOf(a.length - (b.length - at));
      if (k >= 0) kept = old.breaks[k]!;
    }
    out.push(now.lines[line]!, kept);
    line++;
  }
  out.push(now.lines[line]!);
  return out.join("");
}

// ---- Rows ------------------------------------------------------------------

export type DefaultMode = "none" | "null" | "custom" | "expression";

export interface DesignerColumn {
  id: string;
  originalName: string | null;
  name: string;
  baseType: string;
  length: string;
  unsigned: boolean;
  nullable: boolean;
  zerofill: boolean;
  defaultMode: DefaultMode;
  defaultCustom: string;
  defaultExpression: string;
  onUpdate: string;
  autoIncrement: boolean;
  comment: string;
  collation: string;
  key: string;
  isNew: boolean;
  /** Generated or invisible: the row cannot say so, so a MODIFY would lose it. */
  locked: boolean;
  /**
   * The column's own CHECK clause as the server keeps it (MariaDB holds it in
   * the column's definition, so every rewrite of the column must carry it).
   */
  check: string | null;
}

/** Which server reads the defaults: MariaDB quotes literals, MySQL marks expressions in EXTRA. */
export type Flavour = "mariadb" | "mysql";

const NUMBER = /^-?\d+(\.\d+)?$/;
/** Expressions the server takes without parentheses. */
function is_bare_expression(v: string): boolean {
  const u = v.trim().toUpperCase();
  return u.startsWith("CURRENT_TIMESTAMP") || u === "CURRENT_DATE" || u === "CURRENT_TIME" || u === "NOW()";
}

const NUMERIC_BASES = new Set(["TINYINT", "SMALLINT", "MEDIUMINT", "INT", "INTEGER", "BIGINT", "DECIMAL", "NUMERIC", "FLOAT", "DOUBLE", "BIT", "BOOLEAN", "BOOL", "YEAR"]);

/** Whether a custom default of this type may be written as a bare number. */
function takes_bare_numbers(baseType: string): boolean {
  return NUMERIC_BASES.has(baseType.toUpperCase());
}

export function is_locked_extra(extra: string): boolean {
  const u = extra.toUpperCase();
  return u.includes("VIRTUAL GENERATED") || u.includes("STORED GENERATED") || u.includes("INVISIBLE");
}

/** The type's base name and length; UNSIGNED, ZEROFILL and BINARY are flags only after the name. */
export function read_type(type: string): { baseType: string; length: string; unsigned: boolean; zerofill: boolean } {
  const text = type.trim();
  const m = /^(\w+)\s*(?:\((.*)\))?(.*)$/s.exec(text);
  if (!m) return { baseType: text.toUpperCase(), length: "", unsigned: false, zerofill: false };
  const [, word, inner, after] = m;
  const unsigned = /\bunsigned\b/i.test(after!);
  const zerofill = /\bzerofill\b/i.test(after!);
  const rest = after!.replace(/\s+(unsigned|zerofill|binary)\b/gi, "").trim();
  if (rest === "") return { baseType: word!.toUpperCase(), length: inner ?? "", unsigned, zerofill };
  const head = inner === undefined ? word! : `${word}(${inner})`;
  return { baseType: `${head} ${rest}`.toUpperCase(), length: "", unsigned, zerofill };
}

/**
 * A text default as MariaDB reports it, between single quotes and escaped as
 * in SHOW CREATE TABLE: a quote doubled, a backslash and the control
 * characters behind a backslash. Decoded once into the text itself.
 */
export function mariadb_unquote(quoted: string): string {
  const inner = quoted.slice(1, -1);
  let out = "";
  for (let i = 0; i < inner.length; i++) {
    const ch = inner[i]!;
    if (ch === "'" && inner[i + 1] === "'") {
      out += "'";
      i++;
    } else if (ch === "\\" && i + 1 < inner.length) {
      const next = inner[++i]!;
      out += MARIADB_ESCAPES[next] ?? next;
    } else {
      out += ch;
    }
  }
  return out;
}

const MARIADB_ESCAPES: Record<string, string> = { n: "\n", r: "\r", t: "\t", "0": "\0", Z: "\x1a", b: "\b" };

/** A bit or hex literal (b'101', x'ff'): written back as it stands. */
const BIT_OR_HEX = /^[bx]'[0-9a-f]*'$/i;

/** The binary string types, whose values are bytes, not text. */
const BINARY_BASES = new Set(["BINARY", "VARBINARY", "TINYBLOB", "BLOB", "MEDIUMBLOB", "LONGBLOB"]);
const HEX_LITERAL = /^x'[0-9a-f]*'$/i;

function read_default(
  c: Pick<ColumnInfo, "default_val" | "nullable" | "extra" | "type">,
  flavour: Flavour,
): Pick<DesignerColumn, "defaultMode" | "defaultCustom" | "defaultExpression"> {
  const none = { defaultCustom: "", defaultExpression: "" };
  const raw = c.default_val;
  // No default at all; a nullable column then defaults to NULL.
  if (raw === null) return { ...none, defaultMode: c.nullable ? "null" : "none" };
  // A binary column's literal default comes as the hex literal of its bytes
  // (x'FF41', BINARY's padding included), which no text could carry: it is
  // written back as that literal.
  if (BINARY_BASES.has(read_type(c.type).baseType) && HEX_LITERAL.test(raw)) {
    return { ...none, defaultMode: "expression", defaultExpression: raw };
  }
  if (flavour === "mysql") {
    // MySQL reports a text default as the bare text (an empty one as ''),
    // DEFAULT NULL as no value, and marks expressions in EXTRA.
    if (c.extra.toUpperCase().includes("DEFAULT_GENERATED") || (is_bare_expression(raw) && raw === raw.trim())) {
      return { ...none, defaultMode: "expression", defaultExpression: raw };
    }
    return { ...none, defaultMode: "custom", defaultCustom: raw };
  }
  // MariaDB: NULL for DEFAULT NULL, a quoted and escaped literal for a text,
  // a bare number, and every other expression as written.
  if (raw === "NULL") return { ...none, defaultMode: "null" };
  if (raw.length >= 2 && raw.startsWith("'") && raw.endsWith("'")) {
    return { ...none, defaultMode: "custom", defaultCustom: mariadb_unquote(raw) };
  }
  if (NUMBER.test(raw)) return { ...none, defaultMode: "custom", defaultCustom: raw };
  return { ...none, defaultMode: "expression", defaultExpression: raw };
}

export function read_column(c: ColumnInfo, flavour: Flavour, check: string | null = null): DesignerColumn {
  const type = read_type(c.type);
  const onUpdate = /on update\s+([^,]*)/i.exec(c.extra)?.[1]?.trim() ?? "";
  return {
    id: c.name,
    originalName: c.name,
    name: c.name,
    baseType: type.baseType,
    length: type.length,
    unsigned: type.unsigned,
    nullable: c.nullable,
    zerofill: type.zerofill,
    ...read_default(c, flavour),
    onUpdate,
    autoIncrement: c.extra.toLowerCase().includes("auto_increment"),
    comment: c.comment ?? "",
    collation: c.collation ?? "",
    key: c.key,
    isNew: false,
    locked: is_locked_extra(c.extra),
    check,
  };
}

export function new_column(now: number): DesignerColumn {
  return {
    id: `__new_${now}`,
    originalName: null,
    name: "",
    baseType: "VARCHAR",
    length: "255",
    unsigned: false,
    nullable: true,
    zerofill: false,
    defaultMode: "none",
    defaultCustom: "",
    defaultExpression: "",
    onUpdate: "",
    autoIncrement: false,
    comment: "",
    collation: "",
    key: "",
    isNew: true,
    locked: false,
    check: null,
  };
}

/**
 * The DEFAULT clause of an expression or of a custom value. A custom value is
 * a text default exactly as typed: an empty or blank text stays a text, the
 * text NULL is not SQL NULL, nothing is trimmed. Only a number on a numeric
 * column, a parenthesised expression there, and bit or hex literals go bare.
 */
export function mysql_default_clause(value: string, mode: "custom" | "expression", baseType: string): string {
  if (mode === "expression") {
    const v = value.trim();
    if (v === "" || v.toUpperCase() === "NULL") return "DEFAULT NULL";
    if (is_bare_expression(v) || BIT_OR_HEX.test(v) || (v.startsWith("(") && v.endsWith(")"))) return `DEFAULT ${v}`;
    return `DEFAULT (${v})`;
  }
  // A string column's '007' stays a text: only numeric types take bare numbers.
  if (takes_bare_numbers(baseType)) {
    if (NUMBER.test(value) || is_bare_expression(value) || BIT_OR_HEX.test(value) || (value.startsWith("(") && value.endsWith(")"))) {
      return `DEFAULT ${value}`;
    }
  }
  return `DEFAULT '${escape_mysql_string(value)}'`;
}

export function mysql_type(c: Pick<DesignerColumn, "baseType" | "length" | "unsigned" | "zerofill">): string {
  const entry = find_type(c.baseType);
  const length = c.length.trim();
  let type = c.baseType;
  if ((entry === undefined || entry.hasLength) && length !== "") type += `(${length})`;
  if (c.unsigned) type += " UNSIGNED";
  if (c.zerofill) type += " ZEROFILL";
  return type;
}

/**
 * The column's CHECK clause as it must be written with the row's name: a
 * renamed column's own name is renamed inside it too. Null when the clause
 * cannot be carried over safely (a quoted text in it might hold the name).
 */
export function check_for(c: Pick<DesignerColumn, "check" | "name" | "originalName">, from: string | null = c.originalName): string | null {
  if (c.check === null) return null;
  const name = c.name.trim();
  if (from === null || from === name || !c.check.includes(q(from))) return c.check;
  if (/['"]/.test(c.check)) return null;
  return c.check.replaceAll(q(from), q(name));
}

export function mysql_column_definition(c: DesignerColumn): string {
  const words = [q(c.name.trim()), mysql_type(c)];
  if (c.collation !== "") words.push(`COLLATE ${c.collation}`);
  words.push(c.nullable ? "NULL" : "NOT NULL");
  if (c.defaultMode === "null") {
    words.push("DEFAULT NULL");
  } else if (c.defaultMode === "custom") {
    words.push(mysql_default_clause(c.defaultCustom, "custom", c.baseType));
  } else if (c.defaultMode === "expression") {
    if (c.defaultExpression.trim() === "") {
      if (c.nullable) words.push("DEFAULT NULL");
    } else {
      words.push(mysql_default_clause(c.defaultExpression, "expression", c.baseType));
    }
  }
  if (c.autoIncrement) words.push("AUTO_INCREMENT");
  if (c.onUpdate.trim() !== "") words.push(`ON UPDATE ${c.onUpdate.trim()}`);
  // Written as the server holds it: a blank around the text is the user's.
  if (c.comment !== "") words.push(`COMMENT '${escape_mysql_string(c.comment)}'`);
  const check = check_for(c);
  if (check !== null) words.push(`CHECK (${check})`);
  return words.join(" ");
}

export function mysql_column_position(index: number, previousName: string | undefined): string {
  if (index === 0) return " FIRST";
  const prev = (previousName ?? "").trim();
  return prev !== "" ? ` AFTER ${q(prev)}` : "";
}

const FIELDS: readonly (keyof DesignerColumn)[] = [
  "name", "baseType", "length", "unsigned", "nullable", "zerofill", "defaultMode", "defaultCustom",
  "defaultExpression", "onUpdate", "autoIncrement", "comment", "collation",
];

export function differs(row: DesignerColumn, server: DesignerColumn): boolean {
  return FIELDS.some((f) => row[f] !== server[f]);
}

export function order_signature(rows: readonly DesignerColumn[]): string {
  return rows.map((r) => (r.isNew ? `new:${r.id}` : (r.originalName ?? ""))).join("\u0000");
}

export function is_dirty(rows: readonly DesignerColumn[], server: readonly DesignerColumn[]): boolean {
  if (rows.length !== server.length) return true;
  if (order_signature(rows) !== order_signature(server)) return true;
  return rows.some((r) => {
    if (r.isNew) return true;
    const s = server.find((x) => x.originalName === r.originalName);
    return !s || differs(r, s);
  });
}

/**
 * Indices of a strictly increasing run (not necessarily contiguous) of `seq`
 * of the greatest total weight; with equal weights, a longest one.
 */
export function longest_increasing(seq: readonly number[], weight: (i: number) => number = () => 1): Set<number> {
  // Quadratic, which is plenty for a table's columns.
  const best: number[] = [];
  const prev: number[] = [];
  for (let i = 0; i < seq.length; i++) {
    best[i] = weight(i);
    prev[i] = -1;
    for (let k = 0; k < i; k++) {
      if (seq[k]! < seq[i]! && best[k]! + weight(i) > best[i]!) {
        best[i] = best[k]! + weight(i);
        prev[i] = k;
      }
    }
  }
  const out = new Set<number>();
  let at = -1;
  for (let i = 0; i < seq.length; i++) if (at < 0 || best[i]! > best[at]!) at = i;
  while (at >= 0) {
    out.add(at);
    at = prev[at]!;
  }
  return out;
}

/** What one statement of a save changes: a dropped server column, or one row of the list. */
export type PlanStep = { drop: string } | { row: string };

/** The statements of a save with, for each, what it changes. */
export type SavePlan = { ok: true; statements: string[]; steps: PlanStep[] } | { ok: false; error: string };

export const CHECK_TEXT = (name: string) => `No se puede modificar la columna ${name}: tiene una restricción CHECK`;

export const LOCKED_TEXT = (name: string) =>
  `No se puede modificar ni mover la columna ${name}: es generada o invisible`;

/**
 * The statements of a save, in order: drops, then adds and changes in list
 * order, then the moves. Only columns outside the longest run that already
 * stands in the right order are moved, so the others are not rewritten.
 */
export function save_plan(table: string, rows: readonly DesignerColumn[], server: readonly DesignerColumn[]): SavePlan {
  if (rows.some((r) => r.name.trim() === "")) return { ok: false, error: "Todas las columnas necesitan nombre" };
  // A column whose CHECK cannot be written under its new name is refused
  // before anything runs: rewriting it without the CHECK would drop it.
  const unkept = rows.find((r) => !r.isNew && r.check !== null && check_for(r) === null);
  if (unkept) return { ok: false, error: CHECK_TEXT(unkept.originalName ?? unkept.name.trim()) };
  const T = q(table);
  const statements: string[] = [];
  const steps: PlanStep[] = [];
  const push = (sql: string, step: PlanStep) => {
    statements.push(sql);
    steps.push(step);
  };
  const kept = new Set(rows.filter((r) => !r.isNew).map((r) => r.originalName));
  // The server's order as the statements change it.
  let order: string[] = [];
  for (const s of server) {
    if (!kept.has(s.originalName)) push(`ALTER TABLE ${T} DROP COLUMN ${q(s.originalName!)}`, { drop: s.originalName! });
    else order.push(s.originalName!);
  }
  rows.forEach((r, i) => {
    const name = r.name.trim();
    if (r.isNew) {
      const prev = rows[i - 1]?.name.trim();
      push(`ALTER TABLE ${T} ADD COLUMN ${mysql_column_definition(r)}${mysql_column_position(i, prev)}`, { row: r.id });
      if (i === 0) order = [name, ...order];
      else {
        const at = order.indexOf(prev ?? "");
        if (at >= 0) order.splice(at + 1, 0, name);
        else order.push(name);
      }
      return;
    }
    const s = server.find((x) => x.originalName === r.originalName)!;
    if (!differs(r, s)) return;
    if (r.locked) return;
    if (name !== r.originalName) {
      push(`ALTER TABLE ${T} CHANGE ${q(r.originalName!)} ${mysql_column_definition(r)}`, { row: r.id });
      order = order.map((n) => (n === r.originalName ? name : n));
    } else {
      push(`ALTER TABLE ${T} MODIFY COLUMN ${mysql_column_definition(r)}`, { row: r.id });
    }
  });
  const changedLocked = rows.find((r) => {
    if (r.isNew || !r.locked) return false;
    const s = server.find((x) => x.originalName === r.originalName)!;
    return differs(r, s);
  });
  if (changedLocked) return { ok: false, error: LOCKED_TEXT(changedLocked.name.trim()) };
  if (order_signature(rows) !== order_signature(server)) {
    const final = rows.map((r) => r.name.trim());
    // Among the longest runs, one that keeps the generated and invisible
    // columns (which cannot be rewritten) in place; the bonus of all of them
    // together stays below one column, so no shorter run wins.
    const locked = (i: number) => rows[final.indexOf(order[i]!)]?.locked === true;
    const stay = longest_increasing(
      order.map((n) => final.indexOf(n)),
      (i) => (locked(i) ? 1 + 1 / (rows.length + 1) : 1),
    );
    const moved = new Set(order.filter((_, i) => !stay.has(i)));
    for (let i = 0; i < rows.length; i++) {
      const r = rows[i]!;
      if (!moved.has(final[i]!)) continue;
      if (r.locked) return { ok: false, error: LOCKED_TEXT(final[i]!) };
      push(`ALTER TABLE ${T} MODIFY COLUMN ${mysql_column_definition(r)}${mysql_column_position(i, final[i - 1])}`, { row: r.id });
    }
  }
  return { ok: true, statements, steps };
}

/**
 * The list after a save that stopped at statement `ran` (the statements
 * before it are on the server), laid over the structure read again: a row
 * whose statement ran is the server's column now; a row whose statement did
 * not run keeps the user's edit over the column as the server still has it;
 * a drop that did not run stays dropped from the list. The list keeps the
 * user's order, so moves that did not run are still to do; a column the
 * list never knew (added elsewhere meanwhile) keeps its server place.
 */
export function after_partial_save(
  rows: readonly DesignerColumn[],
  plan: { steps: readonly PlanStep[] },
  ran: number,
  before: readonly DesignerColumn[],
  fresh: readonly DesignerColumn[],
): DesignerColumn[] {
  const done = new Set<string>();
  const dropsLeft = new Set<string>();
  plan.steps.forEach((step, i) => {
    if ("row" in step && i < ran) done.add(step.row);
    if ("drop" in step && i >= ran) dropsLeft.add(step.drop);
  });
  const byName = new Map(fresh.map((f) => [f.originalName!, f]));
  const used = new Set<string>();
  const take = (name: string | null) => {
    const f = name !== null ? byName.get(name) : undefined;
    if (f) used.add(f.originalName!);
    return f;
  };
  const out = rows.map((r) => {
    if (done.has(r.id)) return take(r.name.trim()) ?? r;
    if (r.isNew) return r;
    const was = before.find((b) => b.originalName === r.originalName);
    const now = take(r.originalName);
    if (now && was && !differs(r, was)) return now;
    return now ? { ...r, key: now.key, check: now.check } : r;
  });
  fresh.forEach((f, i) => {
    const name = f.originalName!;
    if (used.has(name) || dropsLeft.has(name)) return;
    const prev = i > 0 ? fresh[i - 1]!.originalName : null;
    const at = prev === null ? -1 : out.findIndex((r) => (r.isNew ? null : r.originalName) === prev);
    out.splice(at + 1, 0, f);
  });
  return out;
}

// ---- Moving rows -----------------------------------------------------------

function move_block<T>(rows: readonly T[], selected: ReadonlySet<T>, at: number): T[] {
  const block = rows.filter((r) => selected.has(r));
  const rest = rows.filter((r) => !selected.has(r));
  const p = Math.max(0, Math.min(at, rest.length));
  return [...rest.slice(0, p), ...block, ...rest.slice(p)];
}

export function move_rows<T>(rows: readonly T[], selected: ReadonlySet<T>, how: "up" | "down" | { to: number }): T[] {
  const indices = rows.map((r, i) => (selected.has(r) ? i : -1)).filter((i) => i >= 0);
  if (indices.length === 0) return [...rows];
  const first = indices[0]!;
  const last = indices[indices.length - 1]!;
  if (how === "up") return first === 0 ? [...rows] : move_block(rows, selected, first - 1);
  if (how === "down") return last === rows.length - 1 ? [...rows] : move_block(rows, selected, first + 1);
  return move_block(rows, selected, how.to - 1);
}

// ---- Indexes and foreign keys ---------------------------------------------

export type IndexKind = "PRIMARY" | "UNIQUE" | "FULLTEXT" | "SPATIAL" | "INDEX";

/** What the editor keeps of one part of an index: its prefix length and its order. */
export interface IndexPart {
  subPart: number | null;
  descending: boolean;
}

/**
 * The parts of an index by column name, as the server holds them. The
 * prefix that the server reports for a spatial part (32) is no prefix the
 * part can be given: it is left out.
 */
export function index_parts(ix: Pick<IndexInfo, "index_type" | "columns" | "sub_parts" | "descending"> | null): Map<string, IndexPart> {
  const parts = new Map<string, IndexPart>();
  const spatial = ix?.index_type.toUpperCase() === "SPATIAL";
  ix?.columns.forEach((column, i) => {
    parts.set(column, { subPart: spatial ? null : (ix.sub_parts?.[i] ?? null), descending: ix.descending?.[i] === true });
  });
  return parts;
}

/** The parts as an index of this kind takes them: a spatial part has no prefix. */
export function parts_of_kind(kind: IndexKind, parts: ReadonlyMap<string, IndexPart>): ReadonlyMap<string, IndexPart> {
  if (kind !== "SPATIAL") return parts;
  return new Map([...parts].map(([column, part]) => [column, { ...part, subPart: null }]));
}

/** What follows a part's column: its prefix length and its order, "(10) DESC". */
function part_suffix(part: IndexPart | undefined): string {
  const prefix = part?.subPart != null ? `(${part.subPart})` : "";
  return `${prefix}${part?.descending ? " DESC" : ""}`;
}

/** One part as the statement writes it: `c`(10) DESC. */
export function part_sql(column: string, part: IndexPart | undefined): string {
  return q(column) + part_suffix(part);
}

/** One part as the screen shows it: c(10) DESC. */
export function part_label(column: string, part: IndexPart | undefined): string {
  return column + part_suffix(part);
}

/** The word that keeps an index from the optimizer on each server. */
export function hidden_index_word(flavour: Flavour): string {
  return flavour === "mariadb" ? "IGNORED" : "INVISIBLE";
}

/**
 * The method that the index's definition names, to be named again: only
 * BTREE or HASH (the text comes from the server and goes into the statement).
 */
export function index_method(ix: Pick<IndexInfo, "declared_type"> | null): string {
  const method = ix?.declared_type?.toUpperCase() ?? "";
  return method === "BTREE" || method === "HASH" ? method : "";
}

/** What an index edit keeps of the index as the server has it. */
export interface IndexKept {
  /** Each column's prefix and order. */
  parts?: ReadonlyMap<string, IndexPart>;
  /** The word that keeps the index from the optimizer; empty for a visible index. */
  hidden?: string;
  /** The method its definition names (USING BTREE, USING HASH); empty for the engine's default. */
  method?: string;
  /**
   * The other options its definition gives it (KEY_BLOCK_SIZE=8, WITH PARSER
   * `p`), as the native side writes them again from the server's definition.
   */
  options?: string;
}

/**
 * What an edit of `ix` into an index of `kind` keeps: the parts as that kind
 * takes them, the method and the hidden word (the server's, for a hidden
 * index).
 */
export function index_kept(ix: IndexInfo | null, kind: IndexKind, hidden: string): Required<IndexKept> {
  return { parts: parts_of_kind(kind, index_parts(ix)), hidden, method: index_method(ix), options: ix?.declared_options ?? "" };
}

/**
 * The statement that adds (or replaces) an index. Each chosen column keeps
 * the prefix and order it has in `kept.parts`, the index keeps the method
 * and the hidden word it had (a primary key is never hidden; full-text and
 * spatial indexes have a method of their own), and its other options. The comment is written as it
 * stands, line breaks and blanks included, on a primary key as on any index.
 */
export function index_statement(
  table: string,
  kind: IndexKind,
  name: string,
  columns: readonly string[],
  comment: string,
  replacing: string | null,
  { parts = new Map(), hidden = "", method = "", options = "" }: IndexKept = {},
): string {
  const kindParts = parts_of_kind(kind, parts);
  const cols = columns.map((c) => part_sql(c, kindParts.get(c))).join(", ");
  const using = method !== "" && kind !== "FULLTEXT" && kind !== "SPATIAL" ? ` USING ${method}` : "";
  const others = options !== "" ? ` ${options}` : "";
  const note = comment !== "" ? ` COMMENT '${escape_mysql_string(comment)}'` : "";
  const add =
    kind === "PRIMARY"
      ? `ADD PRIMARY KEY (${cols})${using}${others}${note}`
      : `ADD ${kind} ${q(name)} (${cols})${using}${others}${note}${hidden !== "" ? ` ${hidden}` : ""}`;
  // One statement: a failing ADD leaves the old index in place.
  const drop = replacing !== null ? `DROP INDEX ${q(replacing)}, ` : "";
  return `ALTER TABLE ${q(table)} ${drop}${add};`;
}

export function foreign_key_statement(
  table: string,
  name: string,
  columns: readonly string[],
  referencedTable: string,
  referencedColumns: readonly string[],
  onUpdate: string,
  onDelete: string,
): string {
  return `ALTER TABLE ${q(table)} ADD CONSTRAINT ${q(name)} FOREIGN KEY (${columns.map(q).join(", ")}) REFERENCES ${q(referencedTable)} (${referencedColumns.map(q).join(", ")}) ON UPDATE ${onUpdate} ON DELETE ${onDelete};`;
}

// ---- Options ---------------------------------------------------------------

export interface OptionsForm {
  engine: string;
  charset: string;
  collation: string;
  rowFormat: string;
  autoIncrement: string;
  comment: string;
}

export function options_form(o: TableOptions): OptionsForm {
  const rowFormat = ROW_FORMATS.find((f) => f !== "" && f === o.row_format.toUpperCase()) ?? o.row_format;
  return {
    engine: o.engine,
    charset: o.charset,
    collation: o.collation,
    rowFormat,
    autoIncrement: o.auto_increment !== null ? String(o.auto_increment) : "",
    comment: o.comment,
  };
}

/**
 * The options statement: only the options that changed (an ENGINE= rebuilds
 * the whole table, even when it names the same engine), and the comment.
 */
export function options_statement(table: string, form: OptionsForm, original: OptionsForm): string {
  const parts: string[] = [];
  const changed = (a: string, b: string) => a !== "" && a.toLowerCase() !== b.toLowerCase();
  if (changed(form.engine, original.engine)) parts.push(`ENGINE=${form.engine}`);
  if (changed(form.charset, original.charset)) parts.push(`DEFAULT CHARSET=${form.charset}`);
  if (changed(form.collation, original.collation)) parts.push(`COLLATE=${form.collation}`);
  if (changed(form.rowFormat, original.rowFormat)) parts.push(`ROW_FORMAT=${form.rowFormat}`);
  const ai = Number(form.autoIncrement);
  if (form.autoIncrement.trim() !== "" && Number.isInteger(ai) && ai > 0 && form.autoIncrement.trim() !== original.autoIncrement.trim()) {
    parts.push(`AUTO_INCREMENT=${ai}`);
  }
  parts.push(`COMMENT='${escape_mysql_string(form.comment)}'`);
  return `ALTER TABLE ${q(table)} ${parts.join(" ")};`;
}
