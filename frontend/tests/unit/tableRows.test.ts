import { describe, expect, it } from "vitest";
import type { ColumnType } from "../../src/lib/rowSql";
import {
  UNDO_LIMIT,
  key_after_edit,
  LOSSY_KEY_TEXT,
  key_of_row,
  key_problem,
  lossy_text_columns,
  sqlite_text_bytes_sql,
  sqlite_text_literal,
  keyless_copy,
  page_count,
  page_read,
  page_sql,
  pg_server_filled,
  push_undo,
  row_has_binary,
  row_locator,
  sqlite_rowid_name,
  stored_row_sql,
  with_server_filled,
  type UndoEntry,
} from "../../src/query/table/tableRows";

const col = (name: string, type: string, key = "", extra = ""): ColumnType => ({ name, type, key, extra });

describe("the undo stack", () => {
  it("keeps the newest fifteen of sixteen pushes, oldest gone", () => {
    let stack: UndoEntry[] = [];
    for (let i = 1; i <= 16; i++) stack = push_undo(stack, { sql: `s${i}`, label: `l${i}` });
    expect(UNDO_LIMIT).toBe(15);
    expect(stack.map((e) => e.sql)).toEqual(Array.from({ length: 15 }, (_, i) => `s${i + 2}`));
  });
});

describe("pages", () => {
  it.each([
    ["mysql", ["id"], 0, 1000, "SELECT * FROM `t` ORDER BY `id` LIMIT 1000 OFFSET 0"],
    ["postgresql", ["a", "b"], 2, 100, 'SELECT * FROM "t" ORDER BY "a", "b" LIMIT 100 OFFSET 200'],
    ["sqlite", [], 1, 500, 'SELECT * FROM "t" LIMIT 500 OFFSET 500'],
  ] as const)("%s, key %j, page %i of %i", (engine, keys, page, size, sql) => {
    expect(page_sql("t", engine, keys, page, size)).toBe(sql);
  });

  it("reads MySQL FLOAT columns again exactly and shows the shortest text of each", () => {
    const columns = [
      col("id", "float", "PRI"),
      col("n", "varchar(5)"),
      col("h", "float", "", "INVISIBLE"),
      col("m", "float(7,4)"),
      col("d", "double"),
    ];
    const read = page_read("t", "mysql", columns, 1, 100);
    expect(read.sql).toBe("SELECT *, `id` * 1e0, `m` * 1e0 FROM `t` ORDER BY `id` LIMIT 100 OFFSET 100");
    // SELECT * leaves the invisible h out; the server's six digits are replaced.
    const result = {
      columns: ["id", "n", "m", "d", "`id` * 1e0", "`m` * 1e0"],
      rows: [
        ["1.23457", "a", "1.2346", "0.1", "1.2345677614212036", "1.2345999479293823"],
        ["3.40282e38", null, null, null, "3.4028234663852886e38", null],
      ],
      rows_affected: 0,
      execution_ms: 1,
      is_select: true,
    };
    expect(read.page(result)).toEqual({
      ...result,
      columns: ["id", "n", "m", "d"],
      rows: [
        ["1.2345678", "a", "1.2346", "0.1"],
        ["3.4028235e38", null, null, null],
      ],
    });
    // Without FLOAT columns, or on another engine, the page is SELECT * as it comes.
    const plain = page_read("t", "postgresql", [col("f", "real", "PRI")], 0, 10);
    expect(plain.sql).toBe('SELECT * FROM "t" ORDER BY "f" LIMIT 10 OFFSET 0');
    expect(plain.page(result)).toBe(result);
  });

  it.each([
    [null, 1000, null],
    [0, 1000, 1],
    [1000, 1000, 1],
    [1001, 1000, 2],
    [12000, 1000, 12],
  ])("total %s by %i is %s pages", (total, size, pages) => {
    expect(page_count(total, size)).toBe(pages);
  });
});

describe("row keys", () => {
  // SQLite leaves the generated g out of its column list but SELECT * gives it.
  const sqlite = [col("a", "INT"), col("id", "INTEGER", "PRI")];
  it("are read by name in the result, not by place in the column list", () => {
    const r = key_of_row(["id"], ["a", "g", "id"], ["5", "10", "2"], "sqlite", sqlite);
    expect(r).toEqual({ ok: true, keys: [["id", "2"]] });
  });

  it.each([
    ["a SQLite text key shown with U+FFFD", "sqlite", "a\uFFFDo", { ok: false, error: LOSSY_KEY_TEXT }],
    ["a PostgreSQL key holding U+FFFD, which its server gave as text", "postgresql", "a\uFFFDo", { ok: true, keys: [["k", "a\uFFFDo"]] }],
    ["a SQLite key that is all UTF-8", "sqlite", "año", { ok: true, keys: [["k", "año"]] }],
  ] as const)("%s", (_, engine, value, answer) => {
    expect(key_of_row(["k"], ["k"], [value], engine, [col("k", "TEXT", "PRI")])).toEqual(answer);
  });

  it("refuse a null value with the column's name", () => {
    expect(key_of_row(["id"], ["id", "v"], [null, "x"], "mysql", [col("id", "int", "PRI")])).toEqual({
      ok: false,
      error: "Valor de PK nulo (id)",
    });
  });

  it.each([
    ["no key", [], ["v"], [col("v", "int")], "none"],
    ["an invisible key", ["id"], ["v"], [col("id", "int", "PRI"), col("v", "int")], "unusable"],
    ["a binary key", ["id"], ["id"], [col("id", "binary(16)", "PRI")], "unusable"],
    ["a usable key", ["id"], ["id", "v"], [col("id", "int", "PRI"), col("v", "blob")], null],
  ] as const)("%s", (_, keys, result, columns, problem) => {
    expect(key_problem(keys, result, "mysql", columns)).toBe(problem);
  });

  it("an edit of a key column is undone by the new key", () => {
    expect(key_after_edit([["id", "1"], ["n", "a"]], "id", "7")).toEqual([["id", "7"], ["n", "a"]]);
    expect(key_after_edit([["id", "1"]], "v", "7")).toEqual([["id", "1"]]);
    expect(key_after_edit([["id", "1"]], "id", null)).toBeNull();
  });
});

describe("binary cells", () => {
  it.each([
    ["mysql", [col("b", "varbinary(8)")], ["x"], true],
    ["mysql", [col("b", "bit(3)")], ["x"], true],
    ["mysql", [col("b", "point")], ["x"], true],
    ["mysql", [col("b", "varbinary(8)")], [null], false],
    ["mysql", [col("b", "varchar(8)")], ["<blob 3 bytes>"], false],
    ["sqlite", [col("b", "")], ["<blob 3 bytes>"], true],
    ["sqlite", [col("b", "TEXT")], ["blob"], false],
    ["postgresql", [col("b", "bytea")], ["<bytea 2 bytes>"], true],
  ] as const)("%s %j holding %j: %s", (engine, columns, row, binary) => {
    expect(row_has_binary(["b"], row, engine, columns)).toBe(binary);
  });
});

describe("the stored row and the columns the server fills in", () => {
  it("reads every stored column by the key, PostgreSQL's as text, generated ones left out", () => {
    const mysql = [col("h", "int", "", "INVISIBLE"), col("id", "int", "PRI"), col("g", "int", "", "VIRTUAL GENERATED")];
    expect(stored_row_sql("t", "mysql", mysql, [["id", "1"]])).toEqual({
      sql: "SELECT `h`, `id` FROM `t` WHERE `id` = 1 LIMIT 1",
      names: ["h", "id"],
    });
    const pg = [col("id", "integer", "PRI"), col("doc", "jsonb")];
    expect(stored_row_sql("t", "postgresql", pg, [["id", "2"]])?.sql).toBe(
      `SELECT "id"::text AS "id", "doc"::text AS "doc" FROM "t" WHERE "id" = 2 LIMIT 1`,
    );
    // One column of the row, as the inverse of a cell edit puts it back; by a real key.
    const pgReal = [col("r", "real", "PRI"), col("doc", "json"), col("b", "bytea")];
    expect(stored_row_sql("t", "postgresql", pgReal, [["r", "1.2345678"]], ["doc"])).toEqual({
      sql: `SELECT "doc"::text AS "doc" FROM "t" WHERE "r" = '1.2345678'::real LIMIT 1`,
      names: ["doc"],
    });
    expect(stored_row_sql("t", "mysql", mysql, [["id", null]])).toBeNull();
    // A FLOAT is read exactly and its key found by the double it stores, an invisible one too.
    const floats = [col("f", "float", "PRI"), col("h", "float", "", "INVISIBLE")];
    expect(stored_row_sql("t", "mysql", floats, [["f", "1.2345678"]])?.sql).toBe(
      "SELECT `f` * 1e0 AS `f`, `h` * 1e0 AS `h` FROM `t` WHERE `f` = 1.2345677614212036 LIMIT 1",
    );
  });

  it("marks sequence defaults, identities and generated columns", () => {
    const marks = pg_server_filled([
      ["id", null, "YES", "ALWAYS", "NEVER"],
      ["n", "nextval('t_n_seq'::regclass)", "NO", null, "NEVER"],
      ["b", null, "YES", "BY DEFAULT", "NEVER"],
      ["g", null, "NO", null, "ALWAYS"],
      ["v", "'x'::text", "NO", null, "NEVER"],
    ]);
    expect([...marks]).toEqual([
      ["id", "identity always"],
      ["n", "default nextval"],
      ["b", "identity by default"],
      ["g", "STORED GENERATED"],
    ]);
    const columns = [col("id", "integer", "PRI"), col("v", "text")];
    expect(with_server_filled(columns, marks)).toEqual([col("id", "integer", "PRI", "identity always"), col("v", "text")]);
  });
});

describe("SQLite texts that are not UTF-8", () => {
  it("are the cells shown with U+FFFD, on SQLite only", () => {
    expect(lossy_text_columns(["a", "b", "c"], ["x\uFFFD", null, "y"], "sqlite")).toEqual(["a"]);
    expect(lossy_text_columns(["a"], ["x\uFFFD"], "postgresql")).toEqual([]);
  });

  it("are read in hex by the row's key, only while they are texts", () => {
    expect(sqlite_text_bytes_sql('t"x', ["v", 'w"'], [["id", "2"]], [col("id", "INTEGER", "PRI")])).toBe(
      `SELECT CASE typeof("v") WHEN 'text' THEN hex("v") END, CASE typeof("w""") WHEN 'text' THEN hex("w""") END FROM "t""x" WHERE "id" = 2 LIMIT 1`,
    );
  });

  it.each([
    ["61F16F", "CAST(X'61F16F' AS TEXT)"],
    ["", "CAST(X'' AS TEXT)"],
    [null, null],
    ["6", null],
    ["'); DROP TABLE t; --", null],
  ] as const)("hex %s gives the literal %s", (hex, literal) => {
    expect(sqlite_text_literal(hex)).toBe(literal);
  });
});

describe("copies of rows without a key", () => {
  const result = (columns: string[], rows: (string | null)[][]) => ({
    columns,
    rows,
    rows_affected: 0,
    execution_ms: 1,
    is_select: true,
  });

  it("pages a PostgreSQL table with each row's table, place and digest, and keeps them off the page", () => {
    const locator = row_locator("t", "postgresql", "p", ["a"]);
    const read = page_read("t", "postgresql", [col("a", "json")], 0, 10, locator);
    expect(read.sql).toBe('SELECT *, tableoid::text, ctid::text, md5(ROW("t".*)::text) FROM "t" LIMIT 10 OFFSET 0');
    const raw = result(["a", "tableoid", "ctid", "md5"], [['{"a":2}', "16390", "(0,1)", "0cc175b9c0f1b6a831c399e269772661"]]);
    expect(read.page(raw)).toEqual(result(["a"], [['{"a":2}']]));
    expect(read.locators(raw)).toEqual([["16390", "(0,1)", "0cc175b9c0f1b6a831c399e269772661"]]);
    // A view, a sequence or a foreign table has no place to find a row by.
    expect.soft(row_locator("t", "postgresql", "v", ["a"])).toBeNull();
    expect.soft(row_locator("t", "postgresql", undefined, ["a"])).toBeNull();
    expect.soft(row_locator("t", "sqlite", "view", ["a"])).toBeNull();
    expect.soft(row_locator("t", "mysql", "r", ["a"])).toBeNull();
  });

  it.each([
    [["a", "b"], "rowid"],
    [["ROWID", "b"], "oid"],
    [["rowid", "Oid"], "_rowid_"],
    [["rowid", "oid", "_ROWID_"], null],
  ])("SQLite's row id among columns %j is %s", (names, name) => {
    expect(sqlite_rowid_name(names)).toBe(name);
  });

  it("copies on MySQL the stored row matched byte for byte, every stored column included", () => {
    const columns = [
      col("h", "varchar(10)", "", "INVISIBLE"),
      col("id", "int(11)", "UNI", "auto_increment"),
      col("j", "longtext"),
      col("f", "float"),
      col("g", "int(11)", "", "VIRTUAL GENERATED"),
    ];
    const copy = keyless_copy("t", "mysql", columns, ["id", "j", "f", "g"], ["7", "é ", null, "1.5"], null, false);
    expect(copy).toEqual({
      ok: true,
      check:
        "SELECT 1 FROM `t` WHERE HEX(CAST(`id` AS CHAR CHARACTER SET utf8mb4)) = '37' AND HEX(CAST(`j` AS CHAR CHARACTER SET utf8mb4)) = 'C3A920' " +
        "AND `f` IS NULL AND HEX(CAST(`g` AS CHAR CHARACTER SET utf8mb4)) = '312E35' " +
        "GROUP BY MD5(CAST(`h` AS BINARY)), MD5(CAST(`id` AS BINARY)), MD5(CAST(`j` AS BINARY)), MD5(CAST(`f` * 1e0 AS BINARY)) LIMIT 2",
      copy:
        "INSERT INTO `t` (`h`, `j`, `f`) SELECT `h`, `j`, `f` FROM `t` WHERE HEX(CAST(`id` AS CHAR CHARACTER SET utf8mb4)) = '37' " +
        "AND HEX(CAST(`j` AS CHAR CHARACTER SET utf8mb4)) = 'C3A920' AND `f` IS NULL AND HEX(CAST(`g` AS CHAR CHARACTER SET utf8mb4)) = '312E35' LIMIT 1",
    });
    // A hostile cell reaches the statement only as hex digits; a FLOAT as the double it stores.
    const hostile = keyless_copy("t", "mysql", [col("v", "text"), col("f", "float")], ["v", "f"], ["' OR 1=1 -- \\", "1.2345678"], null, true);
    expect(hostile.ok && hostile.copy).toBe(
      "INSERT INTO `t` (`v`, `f`) SELECT `v`, `f` FROM `t` WHERE HEX(CAST(`v` AS CHAR CHARACTER SET utf8mb4)) = '27204F5220313D31202D2D205C' AND `f` = 1.2345677614212036 LIMIT 1",
    );
  });

  it("copies on PostgreSQL and SQLite by the row's locator, and refuses a locator it cannot trust", () => {
    const pg = [col("id", "integer", "", "identity always"), col("doc", "json"), col("g", "integer", "", "STORED GENERATED")];
    const locator = ["16390", "(3,12)", "0cc175b9c0f1b6a831c399e269772661"];
    const where = `WHERE tableoid = '16390'::oid AND ctid = '(3,12)'::tid AND md5(ROW("t".*)::text) = '0cc175b9c0f1b6a831c399e269772661'`;
    expect(keyless_copy("t", "postgresql", pg, ["id", "doc", "g"], ["1", "{}", "2"], locator, false)).toEqual({
      ok: true,
      check: null,
      copy: `INSERT INTO "t" ("doc") SELECT "doc" FROM "t" ${where}`,
    });
    expect(keyless_copy("t", "postgresql", pg, ["id", "doc", "g"], ["1", "{}", "2"], locator, true)).toMatchObject({
      copy: `INSERT INTO "t" ("id", "doc") OVERRIDING SYSTEM VALUE SELECT "id", "doc" FROM "t" ${where}`,
    });
    const lite = [col("rowid", "text"), col("b", "blob")];
    expect(keyless_copy("t", "sqlite", lite, ["rowid", "b"], ["x", null], ["5"], false)).toMatchObject({
      copy: `INSERT INTO "t" ("rowid", "b") SELECT "rowid", "b" FROM "t" WHERE oid = 5`,
    });
    for (const bad of [null, ["16390", "(0,1)'; DROP TABLE t; --", locator[2]!], ["x", "(0,1)", locator[2]!], ["1", "(0,1)", null]]) {
      expect.soft(keyless_copy("t", "postgresql", pg, ["doc"], ["{}"], bad, false)).toEqual({ ok: false, error: "la fila no se puede localizar" });
    }
    expect(keyless_copy("t", "sqlite", lite, ["b"], [null], ["1 OR 1=1"], false).ok).toBe(false);
  });
});
