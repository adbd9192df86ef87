import { describe, expect, it } from "vitest";
import type { ColumnInfo, IndexInfo } from "../../src/lib/commands";
import {
  MYSQL_TYPE_CATALOGUE,
  after_partial_save,
  hidden_index_word,
  index_kept,
  index_parts,
  index_statement,
  keep_line_ends,
  lf_breaks,
  longest_increasing,
  move_rows,
  mysql_column_definition,
  new_column,
  options_form,
  options_statement,
  part_label,
  read_column,
  save_plan,
  type DesignerColumn,
  type Flavour,
  type IndexKind,
} from "../../src/query/table/designer/designerModel";

function info(name: string, type: string, fields: Partial<ColumnInfo> = {}): ColumnInfo {
  return {
    name,
    type,
    nullable: true,
    key: "",
    default_val: null,
    extra: "",
    comment: "",
    charset: null,
    collation: null,
    ...fields,
  };
}

describe("the type catalogue", () => {
  it("holds thirty types in five groups", () => {
    expect(MYSQL_TYPE_CATALOGUE.map((g) => g.group)).toEqual(["Numérico", "Texto", "Fecha y hora", "Binario", "Especial"]);
    expect(MYSQL_TYPE_CATALOGUE.flatMap((g) => g.types).length).toBe(30);
  });
});

describe("a server column read and written back", () => {
  // [what, flavour, server column, fields read, definition written back unchanged]
  const cases: [string, Flavour, ColumnInfo, Partial<DesignerColumn>, string][] = [
    [
      "int(10) unsigned zerofill",
      "mariadb",
      info("n", "int(10) unsigned zerofill", { nullable: false, default_val: null }),
      { baseType: "INT", length: "10", unsigned: true, zerofill: true, defaultMode: "none" },
      "`n` INT(10) UNSIGNED ZEROFILL NOT NULL",
    ],
    [
      "BINARY(16) is a type, not a flag",
      "mariadb",
      info("u", "binary(16)", { nullable: false }),
      { baseType: "BINARY", length: "16", unsigned: false },
      "`u` BINARY(16) NOT NULL",
    ],
    [
      "a type outside the catalogue keeps its length",
      "mariadb",
      info("g", "geometry(4)"),
      { baseType: "GEOMETRY", length: "4", defaultMode: "null" },
      "`g` GEOMETRY(4) NULL DEFAULT NULL",
    ],
    [
      "MariaDB's quoted '007' on a string column stays a text",
      "mariadb",
      info("code", "varchar(5)", { nullable: false, default_val: "'007'" }),
      { defaultMode: "custom", defaultCustom: "007" },
      "`code` VARCHAR(5) NOT NULL DEFAULT '007'",
    ],
    [
      "MySQL's unquoted 007 on a string column stays a text",
      "mysql",
      info("code", "varchar(5)", { nullable: false, default_val: "007" }),
      { defaultMode: "custom", defaultCustom: "007" },
      "`code` VARCHAR(5) NOT NULL DEFAULT '007'",
    ],
    [
      "a number on a numeric column goes bare",
      "mariadb",
      info("q", "int(11)", { default_val: "5" }),
      { defaultMode: "custom", defaultCustom: "5" },
      "`q` INT(11) NULL DEFAULT 5",
    ],
    [
      "MariaDB's doubled quote is read back as one",
      "mariadb",
      info("s", "varchar(9)", { default_val: "'it''s'" }),
      { defaultMode: "custom", defaultCustom: "it's" },
      "`s` VARCHAR(9) NULL DEFAULT 'it\\'s'",
    ],
    [
      "MariaDB's unquoted uuid() is an expression",
      "mariadb",
      info("u", "varchar(36)", { default_val: "uuid()" }),
      { defaultMode: "expression", defaultExpression: "uuid()" },
      "`u` VARCHAR(36) NULL DEFAULT (uuid())",
    ],
    [
      "MySQL marks uuid() with DEFAULT_GENERATED",
      "mysql",
      info("u", "varchar(36)", { default_val: "uuid()", extra: "DEFAULT_GENERATED" }),
      { defaultMode: "expression", defaultExpression: "uuid()" },
      "`u` VARCHAR(36) NULL DEFAULT (uuid())",
    ],
    [
      "ON UPDATE CURRENT_TIMESTAMP(3) on MariaDB",
      "mariadb",
      info("ts", "timestamp(3)", { nullable: false, default_val: "current_timestamp(3)", extra: "on update current_timestamp(3)" }),
      { baseType: "TIMESTAMP", length: "3", defaultMode: "expression", defaultExpression: "current_timestamp(3)", onUpdate: "current_timestamp(3)" },
      "`ts` TIMESTAMP(3) NOT NULL DEFAULT current_timestamp(3) ON UPDATE current_timestamp(3)",
    ],
    [
      "MySQL 8's DEFAULT_GENERATED on update CURRENT_TIMESTAMP",
      "mysql",
      info("ts", "timestamp", { nullable: false, default_val: "CURRENT_TIMESTAMP", extra: "DEFAULT_GENERATED on update CURRENT_TIMESTAMP" }),
      { defaultMode: "expression", defaultExpression: "CURRENT_TIMESTAMP", onUpdate: "CURRENT_TIMESTAMP", locked: false },
      "`ts` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP",
    ],
    [
      "auto-increment, comment and collation",
      "mariadb",
      info("id", "bigint(20) unsigned", { nullable: false, extra: "auto_increment", comment: "it's", collation: null, key: "PRI" }),
      { autoIncrement: true, key: "PRI" },
      "`id` BIGINT(20) UNSIGNED NOT NULL AUTO_INCREMENT COMMENT 'it\\'s'",
    ],
  ];
  it.each(cases)("%s", (_, flavour, column, fields, definition) => {
    const row = read_column(column, flavour);
    expect(row).toMatchObject(fields);
    expect(mysql_column_definition(row)).toBe(definition);
  });

  it.each([
    ["TEXT ignores a typed length", { baseType: "TEXT", length: "20" }, "`c` TEXT NULL"],
    ["an empty custom default on a nullable column is the empty text", { defaultMode: "custom" as const, defaultCustom: "" }, "`c` VARCHAR(255) NULL DEFAULT ''"],
    [
      "an empty custom default on a NOT NULL column is the empty text",
      { defaultMode: "custom" as const, defaultCustom: "", nullable: false },
      "`c` VARCHAR(255) NOT NULL DEFAULT ''",
    ],
    ["the custom text NULL is a text", { defaultMode: "custom" as const, defaultCustom: "NULL" }, "`c` VARCHAR(255) NULL DEFAULT 'NULL'"],
    ["a custom text keeps its blanks", { defaultMode: "custom" as const, defaultCustom: " x " }, "`c` VARCHAR(255) NULL DEFAULT ' x '"],
    ["a comment keeps its blanks", { comment: " n " }, "`c` VARCHAR(255) NULL COMMENT ' n '"],
    ["a chosen UUID() goes in parentheses", { defaultMode: "expression" as const, defaultExpression: "UUID()" }, "`c` VARCHAR(255) NULL DEFAULT (UUID())"],
    ["a backslash is escaped", { defaultMode: "custom" as const, defaultCustom: "a\\b" }, "`c` VARCHAR(255) NULL DEFAULT 'a\\\\b'"],
  ])("%s", (_, patch, definition) => {
    expect(mysql_column_definition({ ...new_column(1), name: "c", ...patch })).toBe(definition);
  });

  it("marks generated and invisible columns as not rewritable", () => {
    expect(read_column(info("g", "int(11)", { extra: "VIRTUAL GENERATED" }), "mariadb").locked).toBe(true);
    expect(read_column(info("h", "int(11)", { extra: "INVISIBLE" }), "mariadb").locked).toBe(true);
    expect(read_column(info("t", "timestamp", { extra: "DEFAULT_GENERATED" }), "mysql").locked).toBe(false);
  });
});

describe("defaults and column checks kept exactly", () => {
  // [what, flavour, the server's column, its CHECK, the definition written back]
  // Default texts as the servers report them: MariaDB quoted and escaped as in
  // SHOW CREATE TABLE, MySQL bare.
  const cases: [string, Flavour, ColumnInfo, string | null, string][] = [
    ["NOT NULL DEFAULT ''", "mariadb", info("a", "varchar(10)", { nullable: false, default_val: "''" }), null, "`a` VARCHAR(10) NOT NULL DEFAULT ''"],
    ["nullable DEFAULT ''", "mariadb", info("b", "varchar(10)", { default_val: "''" }), null, "`b` VARCHAR(10) NULL DEFAULT ''"],
    ["DEFAULT ' '", "mariadb", info("c", "varchar(10)", { default_val: "' '" }), null, "`c` VARCHAR(10) NULL DEFAULT ' '"],
    ["DEFAULT '  x  '", "mariadb", info("e", "varchar(10)", { default_val: "'  x  '" }), null, "`e` VARCHAR(10) NULL DEFAULT '  x  '"],
    ["the text 'NULL'", "mariadb", info("f", "varchar(10)", { default_val: "'NULL'" }), null, "`f` VARCHAR(10) NULL DEFAULT 'NULL'"],
    ["DEFAULT NULL", "mariadb", info("j", "int(11)", { default_val: "NULL" }), null, "`j` INT(11) NULL DEFAULT NULL"],
    ["a backslash, escaped once", "mariadb", info("g", "varchar(10)", { default_val: "'a\\\\b'" }), null, "`g` VARCHAR(10) NULL DEFAULT 'a\\\\b'"],
    ["a newline sent as \\n", "mariadb", info("h", "varchar(10)", { default_val: "'l1\\nl2'" }), null, "`h` VARCHAR(10) NULL DEFAULT 'l1\nl2'"],
    ["a backslash and an n", "mariadb", info("u", "varchar(5)", { default_val: "'\\\\n'" }), null, "`u` VARCHAR(5) NULL DEFAULT '\\\\n'"],
    ["a doubled quote", "mariadb", info("i", "varchar(10)", { default_val: "'it''s'" }), null, "`i` VARCHAR(10) NULL DEFAULT 'it\\'s'"],
    ["a bit literal", "mariadb", info("t", "bit(1)", { default_val: "b'1'" }), null, "`t` BIT(1) NULL DEFAULT b'1'"],
    // Binary defaults come as the hex of their bytes and go back as that literal.
    ["bytes that are not text", "mariadb", info("vbf", "varbinary(4)", { default_val: "x'FF41'" }), null, "`vbf` VARBINARY(4) NULL DEFAULT x'FF41'"],
    ["BINARY's NUL padding", "mariadb", info("b", "binary(4)", { default_val: "x'61620000'" }), null, "`b` BINARY(4) NULL DEFAULT x'61620000'"],
    ["an FF and a NUL byte", "mysql", info("vz", "varbinary(4)", { default_val: "x'FF00'" }), null, "`vz` VARBINARY(4) NULL DEFAULT x'FF00'"],
    ["no bytes", "mysql", info("ve", "varbinary(4)", { nullable: false, default_val: "x''" }), null, "`ve` VARBINARY(4) NOT NULL DEFAULT x''"],
    ["a blob's own hex", "mariadb", info("bl", "blob", { default_val: "X'00ff'" }), null, "`bl` BLOB NULL DEFAULT X'00ff'"],
    ["hex-like text in a text column", "mysql", info("hx", "varchar(9)", { default_val: "x'41'" }), null, "`hx` VARCHAR(9) NULL DEFAULT 'x\\'41\\''"],
    ["MySQL's empty text", "mysql", info("a", "varchar(10)", { nullable: false, default_val: "" }), null, "`a` VARCHAR(10) NOT NULL DEFAULT ''"],
    ["MySQL's text NULL", "mysql", info("f", "varchar(10)", { default_val: "NULL" }), null, "`f` VARCHAR(10) NULL DEFAULT 'NULL'"],
    ["MySQL's blanks", "mysql", info("e", "varchar(10)", { default_val: "  x  " }), null, "`e` VARCHAR(10) NULL DEFAULT '  x  '"],
    ["MySQL's no default", "mysql", info("k", "int", { nullable: false }), null, "`k` INT NOT NULL"],
    [
      "a JSON column's json_valid",
      "mariadb",
      info("l", "longtext", { default_val: "NULL", collation: "utf8mb4_bin" }),
      "json_valid(`l`)",
      "`l` LONGTEXT COLLATE utf8mb4_bin NULL DEFAULT NULL CHECK (json_valid(`l`))",
    ],
    ["a column CHECK", "mariadb", info("m", "int(11)", { default_val: "NULL" }), "`m` > 0", "`m` INT(11) NULL DEFAULT NULL CHECK (`m` > 0)"],
    // A comment's line breaks and blanks are written as they stand.
    ["a comment of two lines", "mariadb", info("mc", "int(11)", { default_val: "NULL", comment: "línea 1\nlínea 2 " }), null, "`mc` INT(11) NULL DEFAULT NULL COMMENT 'línea 1\nlínea 2 '"],
  ];
  it.each(cases)("%s", (_, flavour, column, check, definition) => {
    const row = read_column(column, flavour, check);
    expect(mysql_column_definition(row)).toBe(definition);
    // A comment typed in rewrites the column with everything else as it was.
    const commented = mysql_column_definition({ ...row, comment: "nota" });
    const plain = definition.replace(/ COMMENT '.*'$/s, "");
    const cut = check === null ? plain.length : plain.indexOf(" CHECK");
    expect(commented).toBe(`${plain.slice(0, cut)} COMMENT 'nota'${plain.slice(cut)}`);
  });

  it("an empty text default is told apart from none", () => {
    expect(read_column(info("a", "varchar(10)", { default_val: "''" }), "mariadb")).toMatchObject({ defaultMode: "custom", defaultCustom: "" });
    expect(read_column(info("a", "varchar(10)", { nullable: false }), "mariadb")).toMatchObject({ defaultMode: "none" });
  });

  it("a rename carries the CHECK under the new name; one it cannot carry is refused before anything runs", () => {
    const l = read_column(info("l", "longtext", { default_val: "NULL" }), "mariadb", "json_valid(`l`)");
    const renamed = save_plan("t", [{ ...l, name: "doc" }], [l]);
    expect(renamed).toMatchObject({ ok: true, statements: ["ALTER TABLE `t` CHANGE `l` `doc` LONGTEXT NULL DEFAULT NULL CHECK (json_valid(`doc`))"] });
    const s = read_column(info("s", "varchar(5)", { default_val: "NULL" }), "mariadb", "`s` <> '`s`'");
    expect(save_plan("t", [{ ...s, name: "s2" }], [s])).toEqual({ ok: false, error: "No se puede modificar la columna s: tiene una restricción CHECK" });
    // A comment alone keeps it as it stands.
    expect(save_plan("t", [{ ...s, comment: "x" }], [s])).toMatchObject({
      ok: true,
      statements: ["ALTER TABLE `t` MODIFY COLUMN `s` VARCHAR(5) NULL DEFAULT NULL COMMENT 'x' CHECK (`s` <> '`s`')"],
    });
  });
});

describe("a save that stops part-way", () => {
  const col = (name: string, fields: Partial<ColumnInfo> = {}) => read_column(info(name, "int(11)", fields), "mariadb");
  const server = [col("id", { nullable: false, key: "PRI" }), col("a"), col("b"), col("c")];
  // Drop c, rename a to a2, comment b, add n at the end: four statements.
  const added = { ...new_column(9), name: "n", baseType: "INT", length: "" };
  const rows = [server[0]!, { ...server[1]!, name: "a2" }, { ...server[2]!, comment: "nota" }, added];
  const plan = save_plan("t", rows, server);
  if (!plan.ok) throw new Error(plan.error);
  // The structure as the server has it after the first `ran` statements.
  const after = [
    server.slice(0, 3),
    [server[0]!, col("a2"), server[2]!],
    [server[0]!, col("a2"), col("b", { comment: "nota" })],
  ];

  it("has the four statements", () => {
    expect(plan.statements).toEqual([
      "ALTER TABLE `t` DROP COLUMN `c`",
      "ALTER TABLE `t` CHANGE `a` `a2` INT(11) NULL DEFAULT NULL",
      "ALTER TABLE `t` MODIFY COLUMN `b` INT(11) NULL DEFAULT NULL COMMENT 'nota'",
      "ALTER TABLE `t` ADD COLUMN `n` INT NULL AFTER `b`",
    ]);
  });

  it.each([1, 2, 3])("after %i statements the next save runs exactly the rest", (ran) => {
    const fresh = after[ran - 1]!;
    const laid = after_partial_save(rows, plan, ran, server, fresh);
    expect(laid.map((r) => r.name)).toEqual(["id", "a2", "b", "n"]);
    const next = save_plan("t", laid, fresh);
    expect(next).toMatchObject({ ok: true, statements: plan.statements.slice(ran) });
  });

  it("keeps a column added elsewhere meanwhile in its place", () => {
    const fresh = [...after[0]!.slice(0, 2), col("z"), after[0]![2]!];
    const laid = after_partial_save(rows, plan, 1, server, fresh);
    expect(laid.map((r) => r.name)).toEqual(["id", "a2", "z", "b", "n"]);
  });
});

describe("a save's statements", () => {
  const server = [
    info("id", "int(11)", { nullable: false, key: "PRI" }),
    info("a", "int(11)"),
    info("b", "int(11)"),
    info("c", "int(11)"),
    info("d", "int(11)"),
  ].map((c) => read_column(c, "mariadb"));
  const byName = (n: string) => server.find((r) => r.name === n)!;

  it("a rename and a move: CHANGE first, then one move with its place", () => {
    const rows = [byName("id"), byName("b"), { ...byName("a"), name: "a2" }, byName("c"), byName("d")];
    const plan = save_plan("t", rows, server);
    if (!plan.ok) throw new Error(plan.error);
    expect(plan.statements[0]).toBe("ALTER TABLE `t` CHANGE `a` `a2` INT(11) NULL DEFAULT NULL");
    // Four of the five already stand in order: one column moves.
    expect(plan.statements).toHaveLength(2);
    expect(plan.statements[1]).toMatch(/^ALTER TABLE `t` MODIFY COLUMN `(a2|b)` INT\(11\) NULL DEFAULT NULL AFTER `(b|id)`$/);
    expect(applied(server.map((r) => r.name), plan.statements)).toEqual(["id", "b", "a2", "c", "d"]);
  });

  /** The column order after the plan's statements, applied to the server's order. */
  function applied(order: string[], statements: readonly string[]): string[] {
    let out = [...order];
    for (const sql of statements) {
      const renamed = /^ALTER TABLE `t` CHANGE `(\w+)` `(\w+)`/.exec(sql);
      if (renamed) {
        out = out.map((n) => (n === renamed[1] ? renamed[2]! : n));
        continue;
      }
      const m = /^ALTER TABLE `t` (?:MODIFY COLUMN|ADD COLUMN) `(\w+)`.*?(?: AFTER `(\w+)`| FIRST)?$/.exec(sql);
      if (!m) continue;
      const [, name, after] = m;
      out = out.filter((n) => n !== name);
      const at = sql.endsWith(" FIRST") ? 0 : after ? out.indexOf(after) + 1 : out.length;
      out.splice(at, 0, name!);
    }
    return out;
  }

  it("a non-contiguous selection moved up is gathered into one block; two moves reach it", () => {
    const selected = new Set([server[2]!, server[4]!]);
    const moved = move_rows(server, selected, "up");
    expect(moved.map((r) => r.name)).toEqual(["id", "b", "d", "a", "c"]);
    const plan = save_plan("t", moved, server);
    if (!plan.ok) throw new Error(plan.error);
    // The longest run already in order has three of the five columns.
    expect(plan.statements).toHaveLength(2);
    expect(plan.statements.every((s) => s.startsWith("ALTER TABLE `t` MODIFY COLUMN "))).toBe(true);
    expect(applied(server.map((r) => r.name), plan.statements)).toEqual(["id", "b", "d", "a", "c"]);
  });

  it.each([
    [["d", "c", "b", "a", "id"], 4],
    [["a", "id", "b", "c", "d"], 1],
    [["id", "d", "a", "b", "c"], 1],
    [["b", "d", "id", "c", "a"], 3],
  ])("reordered to %j with %i moves", (names, moves) => {
    const rows = names.map(byName);
    const plan = save_plan("t", rows, server);
    if (!plan.ok) throw new Error(plan.error);
    expect(plan.statements).toHaveLength(moves);
    expect(applied(server.map((r) => r.name), plan.statements)).toEqual(names);
  });

  it("moves to a position, first included", () => {
    const moved = move_rows(server, new Set([server[3]!]), { to: 1 });
    expect(moved.map((r) => r.name)).toEqual(["c", "id", "a", "b", "d"]);
    expect(save_plan("t", moved, server)).toMatchObject({
      ok: true,
      statements: ["ALTER TABLE `t` MODIFY COLUMN `c` INT(11) NULL DEFAULT NULL FIRST"],
    });
  });

  it("drops, then adds in place; nothing else is rewritten", () => {
    const added = { ...new_column(7), name: "n", baseType: "TEXT", length: "" };
    const rows = [byName("id"), byName("a"), added, byName("c"), byName("d")];
    expect(save_plan("t", rows, server)).toMatchObject({
      ok: true,
      statements: ["ALTER TABLE `t` DROP COLUMN `b`", "ALTER TABLE `t` ADD COLUMN `n` TEXT NULL AFTER `a`"],
    });
  });

  it("refuses an empty name and a move of a generated column, running nothing", () => {
    expect(save_plan("t", [...server, new_column(3)], server)).toEqual({ ok: false, error: "Todas las columnas necesitan nombre" });
    const withGenerated = [...server, read_column(info("g", "int(11)", { extra: "STORED GENERATED" }), "mariadb")];
    const moved = move_rows(withGenerated, new Set([withGenerated[5]!]), { to: 1 });
    expect(save_plan("t", moved, withGenerated)).toEqual({
      ok: false,
      error: "No se puede modificar ni mover la columna g: es generada o invisible",
    });
  });

  it("of two equally long runs, keeps the one with the generated column in place", () => {
    const g = read_column(info("g", "int(11)", { extra: "VIRTUAL GENERATED" }), "mariadb");
    const before = [g, byName("id")];
    expect(save_plan("t", [byName("id"), g], before)).toMatchObject({
      ok: true,
      statements: ["ALTER TABLE `t` MODIFY COLUMN `id` INT(11) NOT NULL FIRST"],
    });
  });

  it("finds a longest increasing run", () => {
    expect([...longest_increasing([0, 2, 1, 3, 4])].sort()).toHaveLength(4);
    expect(longest_increasing([])).toEqual(new Set());
  });
});

describe("index and options statements", () => {
  it("an index edit is one statement, so a failing ADD keeps the old index", () => {
    expect(index_statement("t", "UNIQUE", "ix", ["c", "a", "b"], "it's", "ix")).toBe(
      "ALTER TABLE `t` DROP INDEX `ix`, ADD UNIQUE `ix` (`c`, `a`, `b`) COMMENT 'it\\'s';",
    );
    expect(index_statement("t", "PRIMARY", "", ["id"], "x", null)).toBe("ALTER TABLE `t` ADD PRIMARY KEY (`id`) COMMENT 'x';");
  });

  // [what, the index as listed, the server's word for hidden, the statement when only its comment changes to "nota\nbis"]
  const ix = (columns: string[], fields: Partial<IndexInfo> = {}): IndexInfo => ({
    name: "ix",
    index_type: "BTREE",
    unique: false,
    columns,
    comment: "",
    ...fields,
  });
  it.each<[string, IndexInfo, Flavour, string]>([
    ["a descending part", ix(["a", "b"], { sub_parts: [null, null], descending: [true, false] }), "mariadb", "(`a` DESC, `b`) COMMENT 'nota\nbis'"],
    ["prefixes", ix(["d", "c"], { sub_parts: [10, 20], descending: [false, false] }), "mariadb", "(`d`(10), `c`(20)) COMMENT 'nota\nbis'"],
    ["a prefix sorted descending", ix(["d"], { sub_parts: [5], descending: [true] }), "mysql", "(`d`(5) DESC) COMMENT 'nota\nbis'"],
    ["ignored on MariaDB", ix(["e"], { sub_parts: [null], descending: [false], visible: false }), "mariadb", "(`e`) COMMENT 'nota\nbis' IGNORED"],
    ["invisible on MySQL", ix(["e"], { sub_parts: [null], descending: [false], visible: false }), "mysql", "(`e`) COMMENT 'nota\nbis' INVISIBLE"],
    ["a list without parts (an older answer)", ix(["a"]), "mariadb", "(`a`) COMMENT 'nota\nbis'"],
  ])("an index edit keeps %s", (_, index, flavour, tail) => {
    const hidden = index.visible === false ? hidden_index_word(flavour) : "";
    const sql = index_statement("t", "INDEX", "ix", index.columns, "nota\nbis", "ix", index_kept(index, "INDEX", hidden));
    expect(sql).toBe(`ALTER TABLE \`t\` DROP INDEX \`ix\`, ADD INDEX \`ix\` ${tail};`);
  });

  // [what, the index as listed, the kind the editor starts on, the statement when " nota" is typed after its comment]
  it.each<[string, IndexInfo, IndexKind, string]>([
    [
      "a primary key: its comment, its parts and its method",
      ix(["id", "c"], { name: "PRIMARY", unique: true, comment: "clave", sub_parts: [null, 8], descending: [false, false], declared_type: "BTREE" }),
      "PRIMARY",
      "DROP INDEX `PRIMARY`, ADD PRIMARY KEY (`id`, `c`(8)) USING BTREE COMMENT 'clave nota'",
    ],
    [
      "a primary key without a method or a comment",
      ix(["id"], { name: "PRIMARY", unique: true, sub_parts: [null], descending: [false] }),
      "PRIMARY",
      "DROP INDEX `PRIMARY`, ADD PRIMARY KEY (`id`) COMMENT ' nota'",
    ],
    ["USING BTREE on a MEMORY table", ix(["a"], { declared_type: "BTREE" }), "INDEX", "DROP INDEX `ix`, ADD INDEX `ix` (`a`) USING BTREE COMMENT ' nota'"],
    ["USING HASH on InnoDB", ix(["b"], { comment: "c", declared_type: "HASH" }), "INDEX", "DROP INDEX `ix`, ADD INDEX `ix` (`b`) USING HASH COMMENT 'c nota'"],
    [
      "a long unique key's hash",
      ix(["t"], { unique: true, index_type: "HASH", declared_type: "HASH", sub_parts: [null], descending: [false] }),
      "UNIQUE",
      "DROP INDEX `ix`, ADD UNIQUE `ix` (`t`) USING HASH COMMENT ' nota'",
    ],
    [
      "a spatial part, which the server reports with a prefix of 32",
      ix(["g"], { index_type: "SPATIAL", sub_parts: [32], descending: [false] }),
      "SPATIAL",
      "DROP INDEX `ix`, ADD SPATIAL `ix` (`g`) COMMENT ' nota'",
    ],
    ["no method but the two it can name", ix(["a"], { declared_type: "BTREE (a); DROP TABLE t; --" }), "INDEX", "DROP INDEX `ix`, ADD INDEX `ix` (`a`) COMMENT ' nota'"],
    [
      "an index with a block size and a method",
      ix(["b"], { declared_type: "BTREE", declared_options: "KEY_BLOCK_SIZE=8" }),
      "INDEX",
      "DROP INDEX `ix`, ADD INDEX `ix` (`b`) USING BTREE KEY_BLOCK_SIZE=8 COMMENT ' nota'",
    ],
    [
      "a full-text index with its parser",
      ix(["d"], { index_type: "FULLTEXT", declared_options: "WITH PARSER `ngram`" }),
      "FULLTEXT",
      "DROP INDEX `ix`, ADD FULLTEXT `ix` (`d`) WITH PARSER `ngram` COMMENT ' nota'",
    ],
    [
      "a primary key with its block size",
      ix(["id"], { name: "PRIMARY", unique: true, declared_options: "KEY_BLOCK_SIZE=4" }),
      "PRIMARY",
      "DROP INDEX `PRIMARY`, ADD PRIMARY KEY (`id`) KEY_BLOCK_SIZE=4 COMMENT ' nota'",
    ],
  ])("a comment typed on %s changes only the comment", (_, index, kind, tail) => {
    const typed = keep_line_ends(index.comment, lf_breaks(index.comment) + " nota");
    expect(index_statement("t", kind, index.name, index.columns, typed, index.name, index_kept(index, kind, ""))).toBe(`ALTER TABLE \`t\` ${tail};`);
  });

  it("a primary key never takes the hidden word; full-text and spatial indexes name no method", () => {
    expect(index_statement("t", "PRIMARY", "", ["id"], "", "PRIMARY", { hidden: "IGNORED", method: "HASH" })).toBe(
      "ALTER TABLE `t` DROP INDEX `PRIMARY`, ADD PRIMARY KEY (`id`) USING HASH;",
    );
    const hashed = ix(["d"], { declared_type: "HASH", sub_parts: [10], descending: [false] });
    expect(index_statement("t", "FULLTEXT", "ix", ["d"], "", "ix", index_kept(hashed, "FULLTEXT", ""))).toBe(
      "ALTER TABLE `t` DROP INDEX `ix`, ADD FULLTEXT `ix` (`d`(10));",
    );
    // A part that becomes spatial loses its prefix, in the statement and on the screen.
    const spatial = index_kept(hashed, "SPATIAL", "");
    expect(index_statement("t", "SPATIAL", "ix", ["d"], "", "ix", spatial)).toBe("ALTER TABLE `t` DROP INDEX `ix`, ADD SPATIAL `ix` (`d`);");
    expect(part_label("d", spatial.parts.get("d"))).toBe("d");
    expect(part_label("g", index_parts(ix(["g"], { index_type: "SPATIAL", sub_parts: [32] })).get("g"))).toBe("g");
  });

  it("a column added to an index is whole and ascending; a blank comment is kept", () => {
    const parts = index_parts(ix(["a"], { sub_parts: [8], descending: [true] }));
    expect(index_statement("t", "INDEX", "ix", ["a", "z"], " ", "ix", { parts })).toBe(
      "ALTER TABLE `t` DROP INDEX `ix`, ADD INDEX `ix` (`a`(8) DESC, `z`) COMMENT ' ';",
    );
    expect(part_label("a", parts.get("a"))).toBe("a(8) DESC");
  });

  const options = {
    engine: "InnoDB",
    charset: "utf8mb4",
    collation: "utf8mb4_unicode_ci",
    row_format: "Dynamic",
    auto_increment: 12,
    comment: "",
    create_options: "",
  };
  it.each([
    ["only the comment", {}, "ALTER TABLE `t` COMMENT='';"],
    ["a new comment, nothing re-sent", { comment: "it's" }, "ALTER TABLE `t` COMMENT='it\\'s';"],
    ["the engine", { engine: "MyISAM" }, "ALTER TABLE `t` ENGINE=MyISAM COMMENT='';"],
    ["AUTO_INCREMENT 0 is left out", { autoIncrement: "0" }, "ALTER TABLE `t` COMMENT='';"],
    ["a new AUTO_INCREMENT", { autoIncrement: "50" }, "ALTER TABLE `t` AUTO_INCREMENT=50 COMMENT='';"],
    [
      "charset, collation and row format",
      { charset: "latin1", collation: "latin1_swedish_ci", rowFormat: "COMPACT" },
      "ALTER TABLE `t` DEFAULT CHARSET=latin1 COLLATE=latin1_swedish_ci ROW_FORMAT=COMPACT COMMENT='';",
    ],
  ])("%s", (_, patch, sql) => {
    const original = options_form(options);
    expect(original.rowFormat).toBe("DYNAMIC");
    expect(options_statement("t", { ...original, ...patch }, original)).toBe(sql);
  });
});

describe("comments and their line ends", () => {
  // [what, the comment the server keeps, the text area's text after the edit, the comment written]
  it.each([
    ["CR LF kept on an edit", "a\r\nb", "a\nb (revisión)", "a\r\nb (revisión)"],
    ["a new line's break is LF", "a\r\nb", "a\nb\nc", "a\r\nb\nc"],
    ["CR LF left alone", "a\r\nb", "a\nb", "a\r\nb"],
    ["mixed line ends left alone, byte for byte", "a\rb\nc\r\nd", "a\nb\nc\nd", "a\rb\nc\r\nd"],
    ["mixed line ends edited at the end keep theirs", "a\r\nb\nc", "a\nb\nc (revisión)", "a\r\nb\nc (revisión)"],
    ["a lone CR kept", "a\rb", "a\nb x", "a\rb x"],
    ["breaks before and after an edit in the middle keep theirs", "a\r\nb\rc", "a\nX\nc", "a\r\nX\rc"],
    ["a line put in between: the break before it is the stored one", "a\r\nc", "a\nb\nc", "a\r\nb\nc"],
    ["an edit at the start keeps the breaks after it", "x\ry\r\nz", "w\ny\nz", "w\ry\r\nz"],
    ["LF kept", "a\nb", "a\nb x", "a\nb x"],
    ["no line break before: as typed", "ab", "a\nb", "a\nb"],
    ["a new comment", "", "x\ny", "x\ny"],
    ["a comment emptied", "a\r\nb", "", ""],
  ])("%s", (_, stored, typed, written) => {
    expect(keep_line_ends(stored, typed)).toBe(written);
  });

  it("each builder writes the comment as kept", () => {
    // A column: edited, and another one whose comment is left alone while its type changes.
    const server = [read_column(info("a", "int(11)", { comment: "a\r\nb" }), "mariadb"), read_column(info("m", "int(11)", { comment: "x\ry\nz" }), "mariadb")];
    const rows = [
      { ...server[0]!, comment: keep_line_ends(server[0]!.comment, "a\nb (revisión)") },
      { ...server[1]!, baseType: "BIGINT" },
    ];
    expect(save_plan("t", rows, server)).toMatchObject({
      ok: true,
      statements: [
        "ALTER TABLE `t` MODIFY COLUMN `a` INT(11) NULL DEFAULT NULL COMMENT 'a\r\nb (revisión)'",
        "ALTER TABLE `t` MODIFY COLUMN `m` BIGINT(11) NULL DEFAULT NULL COMMENT 'x\ry\nz'",
      ],
    });
    // The table's comment, edited and left alone while the engine changes.
    const original = options_form({
      engine: "InnoDB",
      charset: "utf8mb4",
      collation: "utf8mb4_unicode_ci",
      row_format: "Dynamic",
      auto_increment: null,
      comment: "p\r\nq",
      create_options: "",
    });
    expect(options_statement("t", { ...original, comment: keep_line_ends("p\r\nq", "p\nq (revisión)") }, original)).toBe("ALTER TABLE `t` COMMENT='p\r\nq (revisión)';");
    expect(options_statement("t", { ...original, engine: "MyISAM" }, original)).toBe("ALTER TABLE `t` ENGINE=MyISAM COMMENT='p\r\nq';");
    // An index's comment.
    expect(index_statement("t", "INDEX", "ix", ["a"], keep_line_ends("l1\r\nl2", "l1\nl2 nota"), "ix")).toBe(
      "ALTER TABLE `t` DROP INDEX `ix`, ADD INDEX `ix` (`a`) COMMENT 'l1\r\nl2 nota';",
    );
  });
});
