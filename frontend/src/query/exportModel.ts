// The pure parts of the SQL export dialog and of the diagram's image export:
// suggested names, extensions, and the size field's reading.

import type { ExportSqlTarget } from "../lib/exportStore";

export type ExportExtension = "sql" | "zip";

export function export_extension(outputFormat: string): ExportExtension {
  return outputFormat === "zip" ? "zip" : "sql";
}

/** The save dialog's filters: the chosen format's first, so that the dialog starts on it. */
export function export_filters(ext: ExportExtension): { name: string; extensions: string[] }[] {
  const sql = { name: "SQL", extensions: ["sql"] };
  const zip = { name: "ZIP", extensions: ["zip"] };
  return ext === "zip" ? [zip, sql] : [sql, zip];
}

/** "{db}.{ext}", or "{db}_{table}.{ext}" for a single table. */
export function suggested_export_name(target: Pick<ExportSqlTarget, "database" | "tables">, ext: ExportExtension): string {
  const base = target.tables.length === 1 ? `${target.database}_${target.tables[0]}` : target.database;
  return `${base}.${ext}`;
}

/** The path with ".{ext}" appended unless it ends with exactly that (letter case counts). */
export function with_export_extension(path: string, ext: ExportExtension): string {
  return path.endsWith(`.${ext}`) ? path : `${path}.${ext}`;
}

export const DEFAULT_MAX_INSERT_KB = 1024;

/**
 * What the size field sends: the number as typed, or the default when the
 * field is empty or holds no number (a typed 0 still means no bound). A
 * negative or fractional number goes through for the command to refuse.
 */
export function max_insert_kb(text: string): number {
  const t = text.trim();
  if (t === "") return DEFAULT_MAX_INSERT_KB;
  const n = Number(t);
  return Number.isFinite(n) ? n : DEFAULT_MAX_INSERT_KB;
}

export type ImageKind = "png" | "jpeg";

export function image_extension(kind: ImageKind): "png" | "jpg" {
  return kind === "png" ? "png" : "jpg";
}

/** The path with ".{ext}" appended unless it already ends so, in any letter case. */
export function with_image_extension(path: string, ext: string): string {
  return path.toLowerCase().endsWith(`.${ext.toLowerCase()}`) ? path : `${path}.${ext}`;
}

export function suggested_diagram_name(database: string, kind: ImageKind): string {
  return `${database}-diagrama.${image_extension(kind)}`;
}

/**
 * The query that counts a MySQL/MariaDB database's triggers, routines and
 * events, which the export does not write. The name reaches the server as
 * hexadecimal digits, so that no text of it is read as SQL.
 */
export function stored_objects_count_sql(database: string): string {
  const hex = Array.from(new TextEncoder().encode(database), (b) => b.toString(16).padStart(2, "0")).join("");
  const name = hex === "" ? "''" : `CONVERT(0x${hex} USING utf8mb4)`;
  return (
    `SELECT (SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = ${name})` +
    ` + (SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = ${name})` +
    ` + (SELECT COUNT(*) FROM information_schema.EVENTS WHERE EVENT_SCHEMA = ${name})`
  );
}

/** The line under the boxes when a drop would lose what the file does not hold; null when nothing is lost. */
export function export_loss_hint(database: string, objects: number, dropDatabase: boolean, dropTable: boolean): string | null {
  if (objects <= 0 || !(dropDatabase || dropTable)) return null;
  return `El archivo no incluye los triggers, rutinas ni eventos de «${database}» (${objects} en total): se perderán al importarlo.`;
}
