import { describe, expect, test } from "vitest";
import {
  base_name,
  connection_color,
  default_port,
  default_user,
  engine_label,
  engine_of,
  sqlite_name_from_path,
} from "../../src/lib/engines";
import { strip_bom } from "../../src/lib/text";

describe("engines", () => {
  test.each([
    [undefined, "mysql"],
    [null, "mysql"],
    ["", "mysql"],
    ["MySQL", "mysql"],
    ["mariadb", "mysql"],
    ["PostgreSQL", "postgresql"],
    ["postgres", "postgresql"],
    ["PG", "postgresql"],
    [" pg", "mysql"],
    ["postgresql ", "mysql"],
    ["SQLite3", "sqlite"],
    ["sqlite", "sqlite"],
    ["sqlite4", "mysql"],
  ])("engine_of(%j) is %s", (input, expected) => {
    expect(engine_of(input)).toBe(expected);
  });

  test("defaults and labels per engine", () => {
    expect(["mysql", "postgresql", "sqlite"].map((e) => [default_port(e as never), default_user(e as never), engine_label(e as never)])).toEqual([
      [3306, "root", "MySQL"],
      [5432, "postgres", "PostgreSQL"],
      [0, "", "SQLite"],
    ]);
  });

  test.each([
    ["blue", "rgb(56, 139, 253)"],
    ["red", "rgb(248, 81, 73)"],
    [null, "rgb(139, 148, 158)"],
    ["Blue", "rgb(139, 148, 158)"],
    ["teal", "rgb(139, 148, 158)"],
  ])("colour %j draws as %s", (name, css) => {
    expect(connection_color(name)).toBe(css);
  });

  test.each([
    ["/srv/datos/Shop.SQLite3", "Shop"],
    ["C:\\datos\\ventas.db", "ventas"],
    ["C:\\datos/mixto\\final.DB3", "final"],
    ["/tmp/notas.txt", "notas.txt"],
    ["/tmp/copia.db.bak", "copia.db.bak"],
    ["/tmp/", "SQLite"],
  ])("a connection name from %s is %s", (path, name) => {
    expect(sqlite_name_from_path(path)).toBe(name);
  });

  test("base_name takes the part after the last slash of either kind", () => {
    expect(base_name("C:\\a/b\\c.sql")).toBe("c.sql");
    expect(base_name("plain")).toBe("plain");
  });

  test("one leading byte-order mark is dropped, nothing else", () => {
    expect(strip_bom("\uFEFFSELECT 1")).toBe("SELECT 1");
    expect(strip_bom("\uFEFF\uFEFFx")).toBe("\uFEFFx");
    expect(strip_bom("SELECT '\uFEFF'")).toBe("SELECT '\uFEFF'");
  });
});
