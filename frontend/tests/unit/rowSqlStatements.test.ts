// The row statements that the native tests run on real servers: built here
// by the row SQL builders and kept in tests/fixtures/row_sql_statements.json,
// which tests/commands/row_sql_test.cpp runs on MariaDB (also under
// NO_BACKSLASH_ESCAPES), PostgreSQL and SQLite, reading each value back.
// When the builders change, this test fails until the file is written again:
//   WRITE_ROW_SQL_STATEMENTS=1 npx vitest run tests/unit/rowSqlStatements.test.ts
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, test } from "vitest";
import type { Engine } from "../../src/lib/engines";
import {
  build_delete_sql,
  build_insert_sql,
  build_row_update_sql,
  build_update_sql,
  type Cell,
  type ColumnType,
} from "../../src/lib/rowSql";
import {
  keyless_copy,
  sqlite_copy_by_key,
  sqlite_insert_with_literals,
  sqlite_text_literal,
  sqlite_update_with_literal,
} from "../../src/query/table/tableRows";

const FIXTURE = join(dirname(fileURLToPath(import.meta.url)), "../../../tests/fixtures/row_sql_statements.json");

interface Step {
  /** What the step shows. */
  name: string;
  /** The statement the builders wrote. */
  sql: string;
  /** A query that reads the values back, cast to text by the server. */
  check: string;
  expect: Cell[][];
}

interface EngineCases {
  setup: string[];
  steps: Step[];
}

const col = (name: string, type: string, key = "", extra = ""): ColumnType => ({ name, type, key, extra });
const nonNull = (sql: string | null): string => {
  if (sql === null) throw new Error("the builder gave no statement");
  return sql;
};

// Values that are hard to write: a quote with a trailing backslash, blanks,
// words that look like SQL, unicode.
const TRICKY = "O'Brien\\";
const INJECTION = "1 OR 1=1";
const UNICODE = "Ñandú 🐦 名前";

// The steps every engine takes alike. `t` is the engine's wide table (read
// back by `read`), `k` its table keyed by text, and `count` how that engine
// casts COUNT(*) to text.
function typedRow(e: Engine, t: ColumnType[], read: string, values: Cell[], expect: Cell[]): Step {
  return {
    name: "typed values of every kind",
    sql: build_insert_sql("t", t.map((c) => c.name), values, e, t, false, false, "typed"),
    check: read + "1",
    expect: [expect],
  };
}

function copiedRow(e: Engine, t: ColumnType[], read: string, values: Cell[], expect: Cell[]): Step {
  return {
    name: "a copied row keeps '' and the text NULL",
    sql: build_insert_sql("t", t.map((c) => c.name), values, e, t, false, false),
    check: read + "2",
    expect: [expect],
  };
}

function trimmedUpdate(e: Engine, t: ColumnType[]): Step {
  return {
    name: "a typed update trims, by an exact key",
    sql: nonNull(build_update_sql("t", "txt", ` ${UNICODE} `, [["id", "2"]], e, t)),
    check: "SELECT txt FROM t WHERE id = 2",
    expect: [[UNICODE]],
  };
}

function exactKeys(e: Engine, k: ColumnType[]): Step {
  return {
    name: "keys are exact: a leading blank, the empty text, the text NULL",
    sql: [
      nonNull(build_delete_sql("k", [["code", " a"]], e, k)),
      nonNull(build_delete_sql("k", [["code", ""]], e, k)),
      nonNull(build_update_sql("k", "code", "b", [["code", "NULL"]], e, k)),
    ].join(";\n"),
    check: "SELECT code FROM k ORDER BY code",
    expect: [["a"], ["b"]],
  };
}

function insertOfNothing(e: Engine, a: ColumnType[], omitKeys: boolean, count: string): Step {
  return {
    name: "an insert of nothing",
    sql: build_insert_sql("a", ["id"], ["9"], e, a, omitKeys, true),
    check: `SELECT ${count} FROM a`,
    expect: [["1"]],
  };
}

function deleteByKey(e: Engine, t: ColumnType[], count: string): Step {
  return {
    name: "a delete by key",
    sql: nonNull(build_delete_sql("t", [["id", "1"]], e, t)),
    check: `SELECT ${count} FROM t`,
    expect: [["1"]],
  };
}

/** The copy that the server makes of a row without a key. */
function keylessCopy(table: string, e: Engine, columns: ColumnType[], shown: string[], row: Cell[]): string {
  const plan = keyless_copy(table, e, columns, shown, row, null, false);
  if (!plan.ok) throw new Error(plan.error);
  return plan.copy;
}

function mysqlCases(): EngineCases {
  const e: Engine = "mysql";
  const t = [
    col("id", "int(11)", "PRI"),
    col("txt", "varchar(100)"),
    col("num", "int(11)"),
    col("amount", "decimal(10,2)"),
    col("flt", "double"),
    col("flag", "tinyint(1)"),
    col("bits", "bit(1)"),
    col("kind", "enum('10','20')"),
    col("code", "varchar(10)"),
  ];
  const names = t.map((c) => c.name);
  const a = [col("id", "int(11)", "PRI", "auto_increment")];
  const k = [col("code", "varchar(10)", "PRI")];
  const g = [col("a", "int(11)"), col("b", "int(11)", "", "VIRTUAL GENERATED"), col("id", "int(11)", "PRI")];
  const fl = [col("f", "float", "PRI"), col("v", "float")];
  const nk = [col("vb", "varbinary(8)"), col("bt", "bit(10)"), col("tx", "varchar(10)")];
  const bin = [col("id", "int(11)", "PRI"), col("vb", "varbinary(8)"), col("bt", "bit(10)"), col("tx", "varchar(10)")];
  const read = "SELECT txt, CAST(num AS CHAR), CAST(amount AS CHAR), CAST(flt AS CHAR), CAST(flag AS CHAR), CAST(bits + 0 AS CHAR), kind, code FROM t WHERE id = ";
  return {
    setup: [
      "CREATE TABLE t (id INT PRIMARY KEY, txt VARCHAR(100), num INT, amount DECIMAL(10,2), flt DOUBLE, flag TINYINT(1), bits BIT(1), kind ENUM('10','20'), code VARCHAR(10)) CHARACTER SET utf8mb4",
      "CREATE TABLE a (id INT AUTO_INCREMENT PRIMARY KEY)",
      "CREATE TABLE k (code VARCHAR(10) PRIMARY KEY)",
      "INSERT INTO k VALUES (' a'), ('a')",
      "CREATE TABLE g (a INT, b INT AS (a * 2) VIRTUAL, id INT PRIMARY KEY)",
      "CREATE TABLE fl (f FLOAT PRIMARY KEY, v FLOAT)",
      "INSERT INTO fl VALUES (1.2345678, 1), (1.23457, 2)",
      "CREATE TABLE bin (id INT PRIMARY KEY, vb VARBINARY(8), bt BIT(10), tx VARCHAR(10))",
      "CREATE TABLE nk (vb VARBINARY(8), bt BIT(10), tx VARCHAR(10))",
      "INSERT INTO nk VALUES (x'00FF27', b'1000000011', 'a'), (x'00FF28', b'1000000011', 'a')",
    ],
    steps: [
      typedRow(e, t, read, ["1", TRICKY, " 42 ", "-12.5", "1e5", "y", "1", "20", INJECTION], [TRICKY, "42", "-12.50", "100000", "1", "1", "20", INJECTION]),
      copiedRow(e, t, read, ["2", "", null, null, null, "0", "0", null, "NULL"], ["", null, null, null, "0", "0", null, "NULL"]),
      trimmedUpdate(e, t),
      {
        name: "booleans and bits from their words",
        sql: nonNull(build_update_sql("t", "flag", "n", [["id", "1"]], e, t)),
        check: "SELECT CAST(flag AS CHAR) FROM t WHERE id = 1",
        expect: [["0"]],
      },
      {
        name: "bit(1) set to 0",
        sql: nonNull(build_update_sql("t", "bits", "0", [["id", "1"]], e, t)),
        check: "SELECT CAST(bits + 0 AS CHAR) FROM t WHERE id = 1",
        expect: [["0"]],
      },
      {
        name: "the UPDATE copy of a whole row",
        sql: nonNull(build_row_update_sql("t", names, ["2", "it's", "7", "1.5", "0.25", "1", "1", "10", "x\\"], ["id"], e, t)),
        check: read + "2",
        expect: [["it's", "7", "1.50", "0.25", "1", "1", "10", "x\\"]],
      },
      {
        name: "a key with a leading blank finds only its row",
        sql: nonNull(build_delete_sql("k", [["code", " a"]], e, k)),
        check: "SELECT code FROM k ORDER BY code",
        expect: [["a"]],
      },
      insertOfNothing(e, a, false, "CAST(COUNT(*) AS CHAR)"),
      {
        name: "a copy leaves the generated column out",
        sql: build_insert_sql("g", ["a", "b", "id"], ["3", "6", "1"], e, g, false, true),
        check: "SELECT CAST(a AS CHAR), CAST(b AS CHAR) FROM g WHERE id = 1",
        expect: [["3", "6"]],
      },
      {
        name: "a copied row writes the bytes its binary and bit cells show",
        sql: build_insert_sql("bin", ["id", "vb", "bt", "tx"], ["1", "0x00FF27", "b'1000000011'", "0x41"], e, bin, false, false),
        check: "SELECT HEX(vb), CAST(bt + 0 AS CHAR), tx FROM bin WHERE id = 1",
        expect: [["00FF27", "515", "0x41"]],
      },
      {
        name: "the UPDATE copy of a row with bytes",
        sql: nonNull(build_row_update_sql("bin", ["id", "vb", "bt", "tx"], ["1", "0x5C00", "b'0000000001'", "b'1'"], ["id"], e, bin)),
        check: "SELECT HEX(vb), CAST(bt + 0 AS CHAR), tx FROM bin WHERE id = 1",
        expect: [["5C00", "1", "b'1'"]],
      },
      {
        name: "a row without a key found by the bytes its binary and bit cells show",
        sql: keylessCopy("nk", e, nk, ["vb", "bt", "tx"], ["0x00FF27", "b'1000000011'", "a"]),
        check: "SELECT HEX(vb), CAST(COUNT(*) AS CHAR) FROM nk GROUP BY vb ORDER BY vb",
        expect: [
          ["00FF27", "2"],
          ["00FF28", "1"],
        ],
      },
      deleteByKey(e, t, "CAST(COUNT(*) AS CHAR)"),
      {
        // The texts the table screen shows of floats: the key 1.2345678 finds
        // its row (not the one of 1.23457), the largest float is stored as it was.
        name: "a FLOAT key found by its stored value, a FLOAT written back exactly",
        sql: nonNull(build_update_sql("fl", "v", "3.4028235e38", [["f", "1.2345678"]], e, fl, "exact")),
        check: "SELECT CAST(f * 1e0 AS CHAR), CAST(v * 1e0 AS CHAR) FROM fl ORDER BY f",
        expect: [
          ["1.2345677614212036", "3.4028234663852886e38"],
          ["1.234570026397705", "2"],
        ],
      },
    ],
  };
}

function postgresCases(): EngineCases {
  const e: Engine = "postgresql";
  const t = [
    col("id", "integer", "PRI"),
    col("txt", "text"),
    col("num", "integer"),
    col("amount", "numeric"),
    col("flt", "double precision"),
    col("flag", "boolean"),
    col("bits", "bit"),
    col("span", "interval"),
    col("cash", "money"),
    col("rng", "int4range"),
    col("code", "character varying"),
  ];
  const names = t.map((c) => c.name);
  const a = [col("id", "integer", "PRI")];
  const k = [col("code", "text", "PRI")];
  const fl = [col("r", "real", "PRI"), col("k", "integer", "PRI"), col("v", "double precision"), col("n", "numeric")];
  const tk = [col("at", "timestamp with time zone", "PRI"), col("d", "double precision", "PRI"), col("v", "text")];
  const read =
    "SELECT txt, num::text, amount::text, flt::text, flag::text, bits::text, span::text, cash::numeric::text, rng::text, code FROM t WHERE id = ";
  return {
    setup: [
      "CREATE TABLE t (id integer PRIMARY KEY, txt text, num integer, amount numeric(10,2), flt double precision, flag boolean, bits bit(1), span interval, cash money, rng int4range, code varchar(10))",
      "CREATE TABLE a (id serial PRIMARY KEY)",
      "CREATE TABLE k (code text PRIMARY KEY)",
      "INSERT INTO k VALUES (' a'), ('a'), (''), ('NULL')",
      "CREATE TABLE fl (r real, k integer, v double precision, n numeric(10,2), PRIMARY KEY (r, k))",
      "INSERT INTO fl VALUES (1.2345678, 1, 1, 1), (1.23457, 1, 2, 2)",
      "CREATE TABLE tk (at timestamptz, d double precision, v text, PRIMARY KEY (at, d))",
      "INSERT INTO tk VALUES ('2024-01-02 03:04:05.123456+00', 0.1, 'x'), ('2024-01-02 03:04:05.123456+00', 0.2, 'y')",
    ],
    steps: [
      typedRow(
        e,
        t,
        read,
        ["1", TRICKY, " 42 ", "-12.5", "1e5", "y", "1", "1 day", "12.50", "[1,5)", INJECTION],
        [TRICKY, "42", "-12.50", "100000", "true", "1", "1 day", "12.50", "[1,5)", INJECTION],
      ),
      copiedRow(
        e,
        t,
        read,
        ["2", "", null, null, "-2.5e-3", "f", "0", null, null, null, "NULL"],
        ["", null, null, "-0.0025", "false", "0", null, null, null, "NULL"],
      ),
      trimmedUpdate(e, t),
      {
        name: "the UPDATE copy of a whole row",
        sql: nonNull(
          build_row_update_sql("t", names, ["2", "it's", "7", "1.5", "0.25", "t", "1", "02:00:00", "3.00", "[2,3)", "x\\"], ["id"], e, t),
        ),
        check: read + "2",
        expect: [["it's", "7", "1.50", "0.25", "true", "1", "02:00:00", "3.00", "[2,3)", "x\\"]],
      },
      exactKeys(e, k),
      insertOfNothing(e, [col("id", "serial", "PRI")], true, "COUNT(*)::text"),
      {
        name: "an insert of nothing without a key list",
        sql: build_insert_sql("a", ["id"], ["9"], e, a, true, false),
        check: "SELECT COUNT(*)::text FROM a",
        expect: [["2"]],
      },
      deleteByKey(e, t, "COUNT(*)::text"),
      {
        // The texts the table screen shows of a real key and of minus zero:
        // the key finds its row (not the one of 1.23457), -0 keeps its sign.
        name: "a real key found by its stored value, minus zero and a numeric's scale kept",
        sql: nonNull(build_row_update_sql("fl", ["r", "k", "v", "n"], ["1.2345678", "1", "-0", "1.50"], ["r", "k"], e, fl)),
        check: "SELECT encode(float4send(r), 'hex'), v::text, n::text FROM fl ORDER BY v",
        expect: [
          ["3f9e0651", "-0", "1.50"],
          ["3f9e0664", "2", "2.00"],
        ],
      },
      {
        name: "a copy of a row keyed by a real keeps its float",
        sql:
          nonNull(build_delete_sql("fl", [["r", "1.2345678"], ["k", "1"]], e, fl)) +
          ";\n" +
          build_insert_sql("fl", ["r", "k", "v", "n"], ["1.2345678", "2", "-0", "1.50"], e, fl, false, false),
        check: "SELECT encode(float4send(r), 'hex'), k::text, v::text FROM fl ORDER BY k",
        expect: [
          ["3f9e0664", "1", "2"],
          ["3f9e0651", "2", "-0"],
        ],
      },
      {
        name: "a row keyed by a time and a double found by both",
        sql: nonNull(build_delete_sql("tk", [["at", "2024-01-02 03:04:05.123456+00"], ["d", "0.1"]], e, tk)),
        check: "SELECT v FROM tk",
        expect: [["y"]],
      },
    ],
  };
}

function sqliteCases(): EngineCases {
  const e: Engine = "sqlite";
  const t = [
    col("id", "INTEGER", "PRI"),
    col("txt", "TEXT"),
    col("num", "INT"),
    col("amount", "NUMERIC"),
    col("flt", "REAL"),
    col("flag", "BOOLEAN"),
    col("d", "DATE"),
    col("code", "TEXT"),
  ];
  const pair = [col("a", "INTEGER", "PRI"), col("b", "INTEGER", "PRI"), col("v", "TEXT")];
  // PRAGMA table_info leaves generated columns out.
  const g = [col("a", "INT"), col("id", "INTEGER", "PRI")];
  const k = [col("code", "TEXT", "PRI")];
  const s = [col("id", "INTEGER", "PRI"), col("txt", "TEXT"), col("n", "INT")];
  const read = "SELECT txt, CAST(num AS TEXT), CAST(amount AS TEXT), CAST(flt AS TEXT), CAST(flag AS TEXT), d, typeof(d), code FROM t WHERE id = ";
  return {
    setup: [
      "CREATE TABLE t (id INTEGER PRIMARY KEY, txt TEXT, num INT, amount NUMERIC, flt REAL, flag BOOLEAN, d DATE, code TEXT)",
      "CREATE TABLE a (id INTEGER PRIMARY KEY)",
      "CREATE TABLE k (code TEXT PRIMARY KEY)",
      "INSERT INTO k VALUES (' a'), ('a'), (''), ('NULL')",
      "CREATE TABLE pair (a INTEGER, b INTEGER, v TEXT, PRIMARY KEY (a, b))",
      "INSERT INTO pair VALUES (1, 2, 'x')",
      "CREATE TABLE g (a INT, g INT GENERATED ALWAYS AS (a * 2), id INTEGER PRIMARY KEY)",
      "INSERT INTO g (a, id) VALUES (3, 1)",
      "CREATE TABLE s (id INTEGER PRIMARY KEY, txt TEXT, n INT)",
      "INSERT INTO s VALUES (1, CAST(X'61F16F' AS TEXT), 5)",
    ],
    steps: [
      typedRow(e, t, read, ["1", TRICKY, " 42 ", "-12.5", "1e5", "y", "2024-01-05", INJECTION], [TRICKY, "42", "-12.5", "100000.0", "1", "2024-01-05", "text", INJECTION]),
      copiedRow(e, t, read, ["2", "", null, null, null, "f", null, "NULL"], ["", null, null, null, "0", null, "null", "NULL"]),
      trimmedUpdate(e, t),
      exactKeys(e, k),
      {
        name: "an exact copy of a row keyed by two integers keeps both",
        sql: nonNull(build_update_sql("pair", "b", "3", [["a", "1"], ["b", "2"]], e, pair)) +
          ";\n" +
          build_insert_sql("pair", ["a", "b", "v"], ["1", "2", "y"], e, pair, false, true),
        check: "SELECT CAST(a AS TEXT), CAST(b AS TEXT), v FROM pair ORDER BY b",
        expect: [
          ["1", "2", "y"],
          ["1", "3", "x"],
        ],
      },
      {
        name: "a copy leaves the generated column out",
        sql: build_insert_sql("g", ["a", "g", "id"], ["4", "8", "2"], e, g, false, false),
        check: "SELECT CAST(a AS TEXT), CAST(g AS TEXT) FROM g WHERE id = 2",
        expect: [["4", "8"]],
      },
      insertOfNothing(e, [col("id", "INTEGER", "PRI")], false, "CAST(COUNT(*) AS TEXT)"),
      {
        name: "a deleted row put back with the stored bytes of a text that is not UTF-8",
        sql:
          nonNull(build_delete_sql("s", [["id", "1"]], e, s)) +
          ";\n" +
          nonNull(sqlite_insert_with_literals("s", ["id", "txt", "n"], ["1", "a\uFFFDo", "5"], new Map([["txt", nonNull(sqlite_text_literal("61F16F"))]]), s)),
        check: "SELECT hex(txt), typeof(txt), CAST(n AS TEXT) FROM s",
        expect: [["61F16F", "text", "5"]],
      },
      {
        name: "a cell edit undone with the stored bytes of the old text",
        sql:
          nonNull(build_update_sql("s", "txt", "x", [["id", "1"]], e, s)) +
          ";\n" +
          nonNull(sqlite_update_with_literal("s", "txt", nonNull(sqlite_text_literal("C3")), [["id", "1"]], s)),
        check: "SELECT hex(txt), typeof(txt) FROM s",
        expect: [["C3", "text"]],
      },
      {
        name: "a copy of a row with such text made by the server from the stored row",
        sql: nonNull(sqlite_copy_by_key("s", ["id", "txt", "n"], [["id", "1"]], s, false)),
        check: "SELECT CAST(id AS TEXT), hex(txt), CAST(n AS TEXT) FROM s ORDER BY id",
        expect: [
          ["1", "C3", "5"],
          ["2", "C3", "5"],
        ],
      },
    ],
  };
}

function fixture() {
  return { mysql: mysqlCases(), postgresql: postgresCases(), sqlite: sqliteCases() };
}

test("the statements the servers run are the builders' own", () => {
  const text = JSON.stringify(fixture(), null, 2) + "\n";
  if (process.env.WRITE_ROW_SQL_STATEMENTS) writeFileSync(FIXTURE, text);
  expect(readFileSync(FIXTURE, "utf8")).toBe(text);
});
