import { describe, expect, test } from "vitest";
import type { Engine } from "../../src/lib/engines";
import {
  build_delete_sql,
  build_duplicate,
  build_exact_literal,
  build_insert_sql,
  build_row_update_sql,
  build_sql_literal,
  build_update_sql,
  float_shown_text,
  is_auto_increment_column,
  is_boolean_type,
  is_numeric_type,
  looks_numeric,
  quote_identifier,
  sanitize_cell_input,
  type Cell,
  type ColumnType,
} from "../../src/lib/rowSql";

const col = (name: string, type: string, key = "", extra = ""): ColumnType => ({ name, type, key, extra });

describe("quote_identifier", () => {
  test.each<[string, Engine, string]>([
    ['my"tab', "postgresql", '"my""tab"'],
    ['my"tab', "sqlite", '"my""tab"'],
    ["a`b", "mysql", "`a``b`"],
    ["a`b", "postgresql", '"a`b"'],
    ['x"y', "mysql", '`x"y`'],
  ])("%s on %s is %s", (name, engine, quoted) => {
    expect(quote_identifier(name, engine)).toBe(quoted);
  });
});

describe("literals of typed values", () => {
  // value, type, then the literal on MySQL, PostgreSQL and SQLite
  test.each<[string, Cell, string | undefined, string, string, string]>([
    ["a quote", "O'Brien", "varchar(40)", "'O\\'Brien'", "'O''Brien'", "'O''Brien'"],
    ["a trailing backslash stays inside the quotes", "C:\\", "text", "'C:\\\\'", "'C:\\'", "'C:\\'"],
    ["a quote and a trailing backslash", "O'Brien\\", "text", "'O\\'Brien\\\\'", "'O''Brien\\'", "'O''Brien\\'"],
    ["blanks", "   ", "text", "NULL", "NULL", "NULL"],
    ["the empty text", "", "text", "NULL", "NULL", "NULL"],
    ["NULL", "NULL", "text", "NULL", "NULL", "NULL"],
    ["null in lower case", "null", "int", "NULL", "NULL", "NULL"],
    ["a null cell", null, "text", "NULL", "NULL", "NULL"],
    ["a number with blanks around", " 42 ", "int", "42", "42", "42"],
    ["an exponent", "1e5", "double precision", "'1e5'", "'1e5'::double precision", "1e5"],
    ["an exponent in a type PostgreSQL has no name for", "1e5", "double", "'1e5'", "1e5", "1e5"],
    ["a negative decimal", "-12.5", "decimal(10,2)", "-12.5", "'-12.5'::numeric", "-12.5"],
    ["an injection attempt", "1 OR 1=1", "int", "'1 OR 1=1'", "'1 OR 1=1'", "'1 OR 1=1'"],
    ["unicode", "Ñandú 🐦 名前", "varchar(40)", "'Ñandú 🐦 名前'", "'Ñandú 🐦 名前'", "'Ñandú 🐦 名前'"],
    ["a number in a text column", "42", "varchar(10)", "'42'", "'42'", "'42'"],
    ["no type", "42", undefined, "'42'", "'42'", "'42'"],
    ["yes", "yes", "boolean", "1", "TRUE", "TRUE"],
    ["y", "y", "boolean", "1", "TRUE", "TRUE"],
    ["T", "T", "bool", "1", "TRUE", "TRUE"],
    ["n", "n", "boolean", "0", "FALSE", "FALSE"],
    ["f in tinyint(1)", "f", "tinyint(1)", "0", "FALSE", "FALSE"],
    ["an unknown word in a boolean column", "maybe", "boolean", "'maybe'", "'maybe'", "'maybe'"],
    ["bit(1)", "1", "bit(1)", "1", "'1'", "TRUE"],
    ["a wider bit column", "5", "bit(8)", "5", "'5'", "'5'"],
    ["interval", "1 day", "interval", "'1 day'", "'1 day'", "'1 day'"],
    ["a digit in an interval column", "1", "interval", "'1'", "'1'", "'1'"],
    ["a range", "[1,5)", "int4range", "'[1,5)'", "'[1,5)'", "'[1,5)'"],
    ["money", "12.50", "money", "'12.50'", "'12.50'", "'12.50'"],
    ["a digit in an enum whose values hold int", "1", "enum('print','int')", "'1'", "'1'", "'1'"],
    ["a point", "1", "point", "'1'", "'1'", "'1'"],
    ["a date", "2024-01-05", "date", "'2024-01-05'", "'2024-01-05'", "'2024-01-05'"],
    ["a float type named in two words", "0.5", "double precision", "0.5", "'0.5'::double precision", "0.5"],
    ["a serial", "7", "bigserial", "7", "7", "7"],
  ])("%s", (_what, value, type, mysql, postgresql, sqlite) => {
    expect(build_sql_literal(value, type, "mysql")).toBe(mysql);
    expect(build_sql_literal(value, type, "postgresql")).toBe(postgresql);
    expect(build_sql_literal(value, type, "sqlite")).toBe(sqlite);
  });
});

describe("literals of values taken from rows", () => {
  test.each<[string, Cell, string | undefined, string, string]>([
    ["the empty text stays a text", "", "varchar(10)", "''", "''"],
    ["the text NULL stays a text", "NULL", "varchar(10)", "'NULL'", "'NULL'"],
    ["blanks are kept", " a ", "varchar(10)", "' a '", "' a '"],
    ["only null is NULL", null, "varchar(10)", "NULL", "NULL"],
    ["a number", "42", "int", "42", "42"],
    ["a quote and a trailing backslash", "O'Brien\\", "text", "'O\\'Brien\\\\'", "'O''Brien\\'"],
    ["a boolean", "t", "boolean", "1", "TRUE"],
    ["a MySQL binary cell as its bytes", "0x00FF27", "varbinary(8)", "0x00FF27", "'0x00FF27'"],
    ["a blob cell", "0xAB", "longblob", "0xAB", "'0xAB'"],
    ["a binary column's text that is no hex", "0xZZ", "binary(4)", "'0xZZ'", "'0xZZ'"],
    ["a BIT cell as its bits", "b'1000000011'", "bit(10)", "b'1000000011'", "'b''1000000011'''"],
    ["a bit(1) cell", "b'1'", "bit(1)", "b'1'", "'b''1'''"],
    ["hex in a text column stays a text", "0x41", "varchar(10)", "'0x41'", "'0x41'"],
    ["bits in a text column too", "b'1'", "varchar(10)", "'b\\'1\\''", "'b''1'''"],
  ])("%s", (_what, value, type, mysql, postgresql) => {
    expect(build_exact_literal(value, type, "mysql")).toBe(mysql);
    expect(build_exact_literal(value, type, "postgresql")).toBe(postgresql);
  });
});

// MySQL compares a FLOAT as the double it widens to: a value of a FLOAT
// column, read from a row, is written as that double whatever text shows it.
describe("FLOAT values taken from rows", () => {
  test.each<[string, string, string, string]>([
    ["the short text of a float", "1.2345678", "float", "1.2345677614212036"],
    ["the largest float, above it as a double", "3.4028235e38", "float", "3.4028234663852886e38"],
    ["the double itself", "1.2345677614212036", "float", "1.2345677614212036"],
    ["a denormal", "1e-40", "float unsigned", "9.99994610111476e-41"],
    ["a float with a scale", "1.2346", "float(7,4)", "1.2345999479293823"],
    ["a value that is exact in both", "2.5", "float", "2.5"],
    ["a DOUBLE's text is already exact", "0.30000000000000004", "double", "0.30000000000000004"],
    ["a DECIMAL's too", "1.000000000000000000000000000001", "decimal(65,30)", "1.000000000000000000000000000001"],
    ["a text that is no number", "abc", "float", "'abc'"],
  ])("%s", (_what, value, type, literal) => {
    expect(build_exact_literal(value, type, "mysql")).toBe(literal);
  });

  test("a typed value, and SQLite's floats, are written as given", () => {
    expect(build_sql_literal("1.1", "float", "mysql")).toBe("1.1");
    expect(build_exact_literal("1.1", "float", "sqlite")).toBe("1.1");
    expect(build_exact_literal("1.1", "real", "sqlite")).toBe("1.1");
  });

  test.each<[string, string, string, string]>([
    ["the shortest text that reads back as the float", "1.2345677614212036", "float", "1.2345678"],
    ["the largest float", "3.4028234663852886e38", "float", "3.4028235e38"],
    ["a denormal", "9.99994610111476e-41", "float", "1e-40"],
    ["the scale of FLOAT(M,D)", "1.2345999479293823", "float(7,4)", "1.2346"],
    ["zero with its scale", "0", "float(7,4)", "0.0000"],
    ["a whole number", "100", "float", "100"],
    ["a value that is no float is left as it is", "0.1", "float", "0.1"],
    ["so is one that is no number", "abc", "float", "abc"],
  ])("shown: %s", (_what, exact, type, shown) => {
    expect(float_shown_text(exact, type)).toBe(shown);
    // What is shown is written back as the very value read.
    const x = Number(exact);
    if (Math.fround(x) === x) expect(build_exact_literal(shown, type, "mysql")).toBe(exact);
  });
});

// PostgreSQL compares a bare decimal with a real column in double precision
// and reads a bare -0 as the integer 0: a value of a real, double precision or
// numeric column is a text cast to the column's type, typed or taken from a row.
describe("PostgreSQL floating and numeric literals", () => {
  test.each<[string, string, string, string]>([
    ["a real's shortest text", "1.2345678", "real", "'1.2345678'::real"],
    ["minus zero keeps its sign", "-0", "real", "'-0'::real"],
    ["float4 is real", "0.1", "float4", "'0.1'::real"],
    ["an exponent in a float column", "1e5", "double precision", "'1e5'::double precision"],
    ["float8 is double precision", "-2.5e-3", "float8", "'-2.5e-3'::double precision"],
    ["not a number", "NaN", "double precision", "'NaN'::double precision"],
    ["infinity", "-inf", "real", "'-inf'::real"],
    ["a numeric keeps its scale", "1.50", "numeric", "'1.50'::numeric"],
    ["a numeric with precision and scale", "-12.5", "numeric(10,2)", "'-12.5'::numeric"],
    ["decimal is numeric", "7", "decimal", "'7'::numeric"],
    ["a quote stays inside the text", "1'; DROP TABLE t; --", "real", "'1''; DROP TABLE t; --'::real"],
  ])("%s", (_what, value, type, literal) => {
    expect(build_exact_literal(value, type, "postgresql")).toBe(literal);
    expect(build_sql_literal(` ${value} `, type, "postgresql")).toBe(literal);
  });

  // The name after :: is one the program knows, never the catalogue's text.
  test.each<[string, string, string]>([
    ["an integer stays bare", "42", "integer"],
    ["a type with more after its name", "1.5", "real; DROP TABLE t"],
    ["a numeric with a closing parenthesis too many", "1.5", "numeric(10,2)) --"],
    ["an array of reals", "{1.5}", "real[]"],
  ])("no cast: %s", (_what, value, type) => {
    expect(build_exact_literal(value, type, "postgresql")).not.toContain("::");
  });

  test("null and a typed empty text are NULL; other engines are unchanged", () => {
    expect(build_exact_literal(null, "real", "postgresql")).toBe("NULL");
    expect(build_sql_literal("", "real", "postgresql")).toBe("NULL");
    expect(build_exact_literal("1.5", "real", "sqlite")).toBe("1.5");
    expect(build_exact_literal("1.5", "double", "mysql")).toBe("1.5");
  });

  test("a row keyed by a real and an integer is found by both", () => {
    const types = [col("r", "real", "PRI"), col("k", "integer", "PRI"), col("v", "double precision")];
    expect(build_update_sql("t", "v", "-0", [["r", "1.2345678"], ["k", "1"]], "postgresql", types)).toBe(
      `UPDATE "t" SET "v" = '-0'::double precision WHERE "r" = '1.2345678'::real AND "k" = 1`,
    );
    expect(build_insert_sql("t", ["r", "k", "v"], ["1.2345678", "2", "0.1"], "postgresql", types, false, false)).toBe(
      `INSERT INTO "t" ("r", "k", "v") VALUES ('1.2345678'::real, 2, '0.1'::double precision);`,
    );
  });
});

describe("single-row statements", () => {
  const users = [col("id", "int(11)", "PRI", "auto_increment"), col("name", "varchar(40)"), col("code", "varchar(8)")];

  test.each<[Engine, string, string]>([
    ["mysql", "UPDATE `users` SET `name` = 'Ann' WHERE `id` = 7 LIMIT 1", "DELETE FROM `users` WHERE `id` = 7 LIMIT 1"],
    ["postgresql", `UPDATE "users" SET "name" = 'Ann' WHERE "id" = 7`, `DELETE FROM "users" WHERE "id" = 7`],
    ["sqlite", `UPDATE "users" SET "name" = 'Ann' WHERE "id" = 7`, `DELETE FROM "users" WHERE "id" = 7`],
  ])("UPDATE and DELETE on %s", (engine, update, del) => {
    expect(build_update_sql("users", "name", " Ann ", [["id", "7"]], engine, users)).toBe(update);
    expect(build_delete_sql("users", [["id", "7"]], engine, users)).toBe(del);
  });

  test("keys are written exactly; a null key finds no row and gives no statement", () => {
    expect(build_delete_sql("t", [["code", " a"]], "postgresql", users)).toBe(`DELETE FROM "t" WHERE "code" = ' a'`);
    expect(build_delete_sql("t", [["code", ""], ["id", "1"]], "mysql", users)).toBe(
      "DELETE FROM `t` WHERE `code` = '' AND `id` = 1 LIMIT 1",
    );
    expect(build_update_sql("t", "name", "x", [["code", "NULL"]], "sqlite", users)).toBe(
      `UPDATE "t" SET "name" = 'x' WHERE "code" = 'NULL'`,
    );
    expect(build_delete_sql("t", [["code", null]], "mysql", users)).toBeNull();
    expect(build_update_sql("t", "name", "x", [], "mysql", users)).toBeNull();
  });

  test("a typed empty value sets NULL; an exact one keeps its text", () => {
    expect(build_update_sql("t", "name", "", [["id", "1"]], "postgresql", users)).toBe(
      `UPDATE "t" SET "name" = NULL WHERE "id" = 1`,
    );
    expect(build_update_sql("t", "name", "", [["id", "1"]], "postgresql", users, "exact")).toBe(
      `UPDATE "t" SET "name" = '' WHERE "id" = 1`,
    );
  });

  test("the UPDATE of a whole row", () => {
    const row: Cell[] = ["3", "O'Neil", ""];
    expect(build_row_update_sql("users", ["id", "name", "code"], row, ["id"], "mysql", users)).toBe(
      "UPDATE `users` SET `name` = 'O\\'Neil', `code` = '' WHERE `id` = 3 LIMIT 1;",
    );
    expect(build_row_update_sql("users", ["id", "name", "code"], ["3", null, "x"], ["id"], "postgresql", users)).toBe(
      `UPDATE "users" SET "name" = NULL, "code" = 'x' WHERE "id" = 3;`,
    );
    // Nothing without a key value, a key, or anything to set.
    expect(build_row_update_sql("users", ["id", "name"], [null, "a"], ["id"], "mysql", users)).toBeNull();
    expect(build_row_update_sql("users", ["id", "name"], ["1", "a"], [], "mysql", users)).toBeNull();
    expect(build_row_update_sql("pair", ["a", "b"], ["1", "2"], ["a", "b"], "mysql", [])).toBeNull();
  });
});

describe("INSERT", () => {
  test.each<[Engine, string]>([
    ["mysql", "INSERT INTO `t` () VALUES ();"],
    ["postgresql", `INSERT INTO "t" DEFAULT VALUES;`],
    ["sqlite", `INSERT INTO "t" DEFAULT VALUES;`],
  ])("with no column left on %s", (engine, sql) => {
    const only = [col("id", engine === "sqlite" ? "INTEGER" : "int", "PRI", engine === "mysql" ? "auto_increment" : "")];
    const types = engine === "postgresql" ? [col("id", "serial", "PRI")] : only;
    expect(build_insert_sql("t", ["id"], ["5"], engine, types, false, true)).toBe(sql);
    expect(build_insert_sql("t", ["id"], ["5"], engine, types, true, false)).toBe(sql);
  });

  test("copied values are exact, typed ones follow the typing rules", () => {
    const types = [col("id", "int", "PRI"), col("name", "varchar(10)"), col("note", "text")];
    expect(build_insert_sql("t", ["id", "name", "note"], ["1", "", "NULL"], "mysql", types, false, false)).toBe(
      "INSERT INTO `t` (`id`, `name`, `note`) VALUES (1, '', 'NULL');",
    );
    expect(
      build_insert_sql("t", ["id", "name", "note"], [" 1 ", " a ", "null"], "postgresql", types, false, false, "typed"),
    ).toBe(`INSERT INTO "t" ("id", "name", "note") VALUES (1, 'a', NULL);`);
    // A missing value is null.
    expect(build_insert_sql("t", ["id", "name"], ["1"], "sqlite", types, false, false)).toBe(
      `INSERT INTO "t" ("id", "name") VALUES (1, NULL);`,
    );
  });

  test("key and auto-increment columns are left out as asked", () => {
    const types = [col("id", "int", "PRI", "auto_increment"), col("sku", "varchar(8)", "PRI"), col("qty", "int")];
    const row: Cell[] = ["1", "A-1", "3"];
    expect(build_insert_sql("t", ["id", "sku", "qty"], row, "mysql", types, true, true)).toBe(
      "INSERT INTO `t` (`qty`) VALUES (3);",
    );
    expect(build_insert_sql("t", ["id", "sku", "qty"], row, "mysql", types, false, true)).toBe(
      "INSERT INTO `t` (`sku`, `qty`) VALUES ('A-1', 3);",
    );
  });

  test("SQLite: only a single INTEGER PRIMARY KEY stands for the row id", () => {
    const single = [col("id", "INTEGER", "PRI"), col("v", "TEXT")];
    const composite = [col("a", "INTEGER", "PRI"), col("b", "INTEGER", "PRI"), col("v", "TEXT")];
    const intKey = [col("id", "INT", "PRI"), col("v", "TEXT")];
    expect(build_insert_sql("t", ["id", "v"], ["4", "x"], "sqlite", single, false, true)).toBe(
      `INSERT INTO "t" ("v") VALUES ('x');`,
    );
    expect(build_insert_sql("t", ["a", "b", "v"], ["1", "2", "x"], "sqlite", composite, false, true)).toBe(
      `INSERT INTO "t" ("a", "b", "v") VALUES (1, 2, 'x');`,
    );
    expect(build_insert_sql("t", ["id", "v"], ["4", "x"], "sqlite", intKey, false, true)).toBe(
      `INSERT INTO "t" ("id", "v") VALUES (4, 'x');`,
    );
  });

  test("generated columns are never written", () => {
    const mysql = [col("a", "int"), col("g", "int", "", "VIRTUAL GENERATED"), col("s", "int", "", "STORED GENERATED")];
    expect(build_insert_sql("t", ["a", "g", "s"], ["1", "2", "2"], "mysql", mysql, false, false)).toBe(
      "INSERT INTO `t` (`a`) VALUES (1);",
    );
    // SQLite's column list leaves generated columns out; the result has them.
    const sqlite = [col("a", "INT"), col("id", "INTEGER", "PRI")];
    expect(build_insert_sql("t", ["a", "g", "id"], ["1", "2", "9"], "sqlite", sqlite, false, false)).toBe(
      `INSERT INTO "t" ("a", "id") VALUES (1, 9);`,
    );
    expect(build_row_update_sql("t", ["a", "g", "id"], ["1", "2", "9"], ["id"], "sqlite", sqlite)).toBe(
      `UPDATE "t" SET "a" = 1 WHERE "id" = 9;`,
    );
    // Without a column list (the editor's results) nothing counts as generated.
    expect(build_insert_sql("table", ["a"], ["1"], "sqlite", [], false, false)).toBe(`INSERT INTO "table" ("a") VALUES ('1');`);
  });
});

describe("PostgreSQL columns the server fills in", () => {
  // How the table screen marks them (from information_schema.columns).
  const types = [
    col("id", "integer", "PRI", "identity always"),
    col("seq", "integer", "", "default nextval"),
    col("doc", "json"),
  ];
  const row: Cell[] = ["7", "3", '{"b":1,"a":2,"a":3}'];

  test("a delete's inverse keeps the key, overriding an ALWAYS identity", () => {
    expect(build_insert_sql("t", ["id", "seq", "doc"], row, "postgresql", types, false, false)).toBe(
      `INSERT INTO "t" ("id", "seq", "doc") OVERRIDING SYSTEM VALUE VALUES (7, 3, '{"b":1,"a":2,"a":3}');`,
    );
    const byDefault = [col("id", "integer", "PRI", "identity by default"), ...types.slice(1)];
    expect(build_insert_sql("t", ["id", "doc"], ["7", "{}"], "postgresql", byDefault, false, false)).toBe(
      `INSERT INTO "t" ("id", "doc") VALUES (7, '{}');`,
    );
  });

  test.each<[string, boolean, string, string | null]>([
    ["Sin PK", false, `INSERT INTO "t" ("doc") VALUES ('{"b":1,"a":2,"a":3}');`, null],
    // The server gives the copy its key: no inverse to delete it by.
    ["Con PK", true, `INSERT INTO "t" ("doc") VALUES ('{"b":1,"a":2,"a":3}');`, null],
  ])("a duplicate %s leaves identity and sequence columns to the server", (_, withKeys, sql, undo) => {
    expect(build_duplicate("t", ["id", "seq", "doc"], row, "postgresql", types, ["id"], withKeys)).toEqual({ sql, undo });
  });

  test("a duplicate with a key of its own can be taken back by that key", () => {
    const natural = [col("code", "text", "PRI"), col("v", "integer")];
    expect(build_duplicate("t", ["code", "v"], ["A", "1"], "postgresql", natural, ["code"], true)).toEqual({
      sql: `INSERT INTO "t" ("code", "v") VALUES ('A', 1);`,
      undo: `DELETE FROM "t" WHERE "code" = 'A'`,
    });
  });

  test("counts as auto-increment", () => {
    expect(types.map((t) => is_auto_increment_column(t, "postgresql", types))).toEqual([true, true, false]);
    // The words mean nothing on MySQL, whose own marker is auto_increment.
    expect(is_auto_increment_column(types[1]!, "mysql", types)).toBe(false);
  });
});

describe("column types", () => {
  test.each<[string | undefined, boolean]>([
    ["int", true],
    ["INT(10) UNSIGNED", true],
    ["tinyint(1)", true],
    ["decimal(10,2)", true],
    ["numeric", true],
    ["double precision", true],
    ["float8", true],
    ["BIGSERIAL", true],
    ["money", true],
    ["bit(8)", true],
    ["interval", false],
    ["interval day to second", false],
    ["int4range", false],
    ["point", false],
    ["enum('print','x')", false],
    ["set('int','float')", false],
    ["character varying", false],
    ["varchar(255)", false],
    ["date", false],
    ["year", false],
    ["ARRAY", false],
    ["", false],
    [undefined, false],
  ])("%s is numeric: %s", (type, numeric) => {
    expect(is_numeric_type(type)).toBe(numeric);
  });

  test.each<[string, boolean]>([
    ["boolean", true],
    ["BOOL", true],
    ["tinyint(1)", true],
    ["bit(1)", true],
    ["tinyint(4)", false],
    ["bit(8)", false],
    ["varchar(5)", false],
  ])("%s is boolean: %s", (type, boolean) => {
    expect(is_boolean_type(type)).toBe(boolean);
  });

  test.each<[string, ColumnType, Engine, ColumnType[] | undefined, boolean]>([
    ["MySQL auto_increment", col("id", "int", "PRI", "auto_increment"), "mysql", undefined, true],
    ["MySQL key without it", col("id", "int", "PRI"), "mysql", undefined, false],
    ["PostgreSQL serial", col("id", "serial", "PRI"), "postgresql", undefined, true],
    ["PostgreSQL identity", col("id", "integer", "PRI", "identity"), "postgresql", undefined, true],
    ["PostgreSQL plain integer", col("id", "integer", "PRI"), "postgresql", undefined, false],
    ["SQLite INTEGER PRIMARY KEY", col("id", "INTEGER", "PRI"), "sqlite", undefined, true],
    ["SQLite AUTOINCREMENT", col("id", "INTEGER", "PRI", "AUTOINCREMENT"), "sqlite", undefined, true],
    ["SQLite INT key", col("id", "INT", "PRI"), "sqlite", undefined, false],
    [
      "SQLite composite integer key",
      col("a", "INTEGER", "PRI"),
      "sqlite",
      [col("a", "INTEGER", "PRI"), col("b", "INTEGER", "PRI")],
      false,
    ],
  ])("%s", (_what, entry, engine, all, auto) => {
    expect(is_auto_increment_column(entry, engine, all)).toBe(auto);
  });

  test.each<[Cell, boolean]>([
    ["10.5", true],
    [" 10 ", true],
    ["-3", true],
    ["1e5", false],
    ["", false],
    ["NULL", false],
    [null, false],
    ["1.", false],
    ["abc", false],
  ])("looks_numeric(%j) is %s", (value, numeric) => {
    expect(looks_numeric(value)).toBe(numeric);
  });
});

describe("sanitize_cell_input", () => {
  test.each<[string, string | undefined, string]>([
    ["-12a3", "int unsigned", "123"],
    ["-12a3", "int(10) unsigned", "123"],
    ["-1.2.3", "decimal(10,2)", "-1.23"],
    ["--5", "int", "-5"],
    ["5-", "int", "5"],
    ["12,5", "int", "125"],
    ["1.5", "int", "15"],
    ["12.50", "money", "12.50"],
    ["1.5e-3", "double", "1.5e-3"],
    ["1E+5", "float", "1E+5"],
    ["-2.5e10", "real", "-2.5e10"],
    ["e5", "double", "5"],
    ["1e5e6", "double", "1e56"],
    ["1.5e-3", "decimal(8,3)", "1.53"],
    ["1e-3.5", "double", "1e-35"],
    ["1 day", "interval", "1 day"],
    ["[1,5)", "int4range", "[1,5)"],
    ["print", "enum('print','x')", "print"],
    ["abc", "varchar(10)", "abc"],
    ["anything", undefined, "anything"],
    ["true", "tinyint(1)", "1"],
    ["false", "boolean", "0"],
    ["Y", "tinyint(1)", "y"],
    ["t", "boolean", "t"],
    ["tr", "boolean", ""],
    ["NULL", "boolean", ""],
    ["", "bit(1)", ""],
    ["x1y0", "bit(1)", "1"],
  ])("%j in %s gives %j", (text, type, out) => {
    expect(sanitize_cell_input(text, type)).toBe(out);
  });
});
