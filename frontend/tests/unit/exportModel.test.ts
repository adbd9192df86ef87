import { describe, expect, test } from "vitest";
import {
  export_extension,
  export_filters,
  max_insert_kb,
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
