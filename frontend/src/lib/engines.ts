export type Engine = "mysql" | "postgresql" | "sqlite";

/** The engine of a stored `db_type`, by the same rule as the native side (no trimming). */
export function engine_of(dbType: string | null | undefined): Engine {
  const t = (dbType ?? "mysql").toLowerCase();
  if (t === "postgresql" || t === "postgres" || t === "pg") return "postgresql";
  if (t === "sqlite" || t === "sqlite3") return "sqlite";
  return "mysql";
}

export function default_port(engine: Engine): number {
  return engine === "postgresql" ? 5432 : engine === "sqlite" ? 0 : 3306;
}

export function default_user(engine: Engine): string {
  return engine === "postgresql" ? "postgres" : engine === "sqlite" ? "" : "root";
}

export function engine_label(engine: Engine): string {
  return engine === "postgresql" ? "PostgreSQL" : engine === "sqlite" ? "SQLite" : "MySQL";
}

export function engine_icon(engine: Engine): string {
  return `/icons/${engine}.svg`;
}

export const ENGINES: readonly Engine[] = ["mysql", "postgresql", "sqlite"];

/**
 * The connection colours, in swatch order, as (red, green, blue). `name` is
 * the value kept in the saved connection; `label` is what the swatch is
 * called to the user.
 */
export const CONNECTION_COLORS: ReadonlyArray<{ name: string; label: string; rgb: readonly [number, number, number] }> = [
  { name: "blue", label: "azul", rgb: [56, 139, 253] },
  { name: "green", label: "verde", rgb: [63, 185, 80] },
  { name: "purple", label: "morado", rgb: [163, 113, 247] },
  { name: "orange", label: "naranja", rgb: [240, 136, 62] },
  { name: "red", label: "rojo", rgb: [248, 81, 73] },
];

const GREY = [139, 148, 158] as const;

export function connection_color(color: string | null | undefined): string {
  const found = CONNECTION_COLORS.find((c) => c.name === color);
  const [r, g, b] = found ? found.rgb : GREY;
  return `rgb(${r}, ${g}, ${b})`;
}

/** The last part of a path after its last "/" or "\". */
export function base_name(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

/** A connection name from a chosen SQLite file: its name without a database extension. */
export function sqlite_name_from_path(path: string): string {
  const name = base_name(path) || "SQLite";
  return name.replace(/\.(db|sqlite|sqlite3|db3)$/i, "");
}
