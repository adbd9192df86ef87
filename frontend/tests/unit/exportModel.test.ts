import { describe, expect, test } from "vitest";
import {
  export_extension,
  export_filters,
  export_loss_hint,
  max_insert_kb,
  stored_objects_count_sql,
  suggested_diagram_name,
  suggested_export_name,
  with_export_extension,
  with_image_extension,
} from "../../src/query/exportModel";

describe("SQL export names", () => {
  test.each([
    [[], "sql", "shop.sql"],
    [["pedidos"], "sql", "shop_pedidos.sql"],
    [["pedidos"], "zip", "shop_pedidos.zip"],
    [["a", "b"], "sql", "shop.sql"],
  ] as const)("tables %j as %s suggest %s", (tables, ext, name) => {
    expect(suggested_export_name({ database: "shop", tables: [...tables] }, ext)).toBe(name);
  });

  test.each([
    ["/tmp/x", "sql", "/tmp/x.sql"],
    ["/tmp/x.sql", "sql", "/tmp/x.sql"],
    ["/tmp/x.SQL", "sql", "/tmp/x.SQL.sql"],
    ["/tmp/x.ZIP", "zip", "/tmp/x.ZIP.zip"],
    ["/tmp/x.sql", "zip", "/tmp/x.sql.zip"],
  ] as const)("%s as %s is written to %s", (path, ext, out) => {
    expect(with_export_extension(path, ext)).toBe(out);
  });

  test("the save dialog offers the chosen format's filter first", () => {
    const sql = { name: "SQL", extensions: ["sql"] };
    const zip = { name: "ZIP", extensions: ["zip"] };
    expect(export_filters("sql")).toEqual([sql, zip]);
    expect(export_filters("zip")).toEqual([zip, sql]);
  });

  test("the format picks the extension", () => {
    expect(export_extension("zip")).toBe("zip");
    expect(export_extension("sql")).toBe("sql");
    expect(export_extension("ZIP")).toBe("sql");
  });

  test.each([
    ["", 1024],
    ["   ", 1024],
    ["abc", 1024],
    ["0", 0],
    ["512", 512],
    ["-3", -3],
    ["1.5", 1.5],
  ])("size field %j sends %d", (text, kb) => {
    expect(max_insert_kb(text)).toBe(kb);
  });
});

describe("diagram image names", () => {
  test.each([
    ["/tmp/d", "png", "/tmp/d.png"],
    ["/tmp/d.PNG", "png", "/tmp/d.PNG"],
    ["/tmp/d.jpg", "jpg", "/tmp/d.jpg"],
    ["/tmp/d.JPG", "jpg", "/tmp/d.JPG"],
    ["/tmp/d.png", "jpg", "/tmp/d.png.jpg"],
  ])("%s as %s is written to %s", (path, ext, out) => {
    expect(with_image_extension(path, ext)).toBe(out);
  });

  test("suggested names", () => {
    expect(suggested_diagram_name("shop", "png")).toBe("shop-diagrama.png");
    expect(suggested_diagram_name("shop", "jpeg")).toBe("shop-diagrama.jpg");
  });
});

describe("what a drop in the export loses", () => {
  test.each([
    [3, true, false, "El archivo no incluye los triggers, rutinas ni eventos de «tienda» (3 en total): se perderán al importarlo."],
    [17, false, true, "El archivo no incluye los triggers, rutinas ni eventos de «tienda» (17 en total): se perderán al importarlo."],
    [3, false, false, null],
    [0, true, true, null],
  ])("%i objects, drop database %s, drop table %s", (objects, dropDatabase, dropTable, hint) => {
    expect(export_loss_hint("tienda", objects, dropDatabase, dropTable)).toBe(hint);
  });

  test("the database's name reaches the query as hexadecimal digits only", () => {
    const sql = stored_objects_count_sql("a'b`ñ");
    expect(sql).toContain("TRIGGER_SCHEMA = CONVERT(0x61276260c3b1 USING utf8mb4)");
    expect(sql).not.toContain("'b");
    expect(stored_objects_count_sql("")).toContain("EVENT_SCHEMA = ''");
  });
});
