import { describe, expect, test } from "vitest";
import type { ColumnInfo, ForeignKeyInfo } from "../../src/lib/commands";
import type { Cell } from "../../src/lib/rowSql";
import { sanitize_cell_input } from "../../src/lib/rowSql";
import {
  MAX_SCROLL_HEIGHT,
  column_at,
  csv_row,
  csv_text,
  filter_options,
  filter_rows,
  foreign_key_columns,
  label_column,
  next_sort,
  pasted_cell,
  picker_options,
  picker_query,
  row_at,
  row_slots,
  run_in_slices,
  scroll_scale,
  shown_text,
  sort_rows,
  SLICED_ROWS,
  tsv_all,
  tsv_row,
  view_indices,
  view_steps,
  visible_rows,
  OVERSCAN,
  ROW_HEIGHT,
  type RowView,
} from "../../src/query/grid/gridModel";
import { SortKeys, put_table_key } from "../../src/query/grid/sortKeys";
import { table_of } from "../../src/lib/bridge";

// Rows handed over as the shell hands a large result: the columns are what
// the grid reads, and the rows themselves are left empty, so that a read
// through them shows. The cells' texts lie end to end as UTF-8, as in the
// table form, and the cell reads go through them.
function in_columns(plain: Cell[][]): Cell[][] {
  const encoder = new TextEncoder();
  const parts = plain.map((row) => row.map((v) => (v === null ? null : encoder.encode(v))));
  const texts = new Uint8Array(parts.flat().reduce((n, b) => n + (b?.length ?? 0), 0));
  const starts: (number | null)[][] = [];
  let at = 0;
  for (const row of parts) {
    starts.push(
      row.map((b) => {
        if (b === null) return null;
        texts.set(b, at);
        at += b.length;
        return at - b.length;
      }),
    );
  }
  const bytesOf = (r: number, c: number, span: Uint32Array) => {
    const start = starts[r]?.[c];
    if (start === undefined) return undefined;
    if (start === null) return null;
    span[0] = start;
    span[1] = start + parts[r]![c]!.length;
    return texts;
  };
  return Object.assign(plain.map(() => [] as Cell[]), {
    [Symbol.for("tessarond.table")]: {
      rowCount: plain.length,
      columnCount: plain[0]?.length ?? 0,
      cell: (r: number, c: number) => {
        const span = new Uint32Array(2);
        const bytes = bytesOf(r, c, span);
        return bytes ? new TextDecoder().decode(bytes.subarray(span[0], span[1])) : bytes;
      },
      bytesOf,
      search: (needle: string, from: number, to: number, out: number[]) => {
        for (let r = from; r < Math.min(to, plain.length); r++) {
          if (plain[r]!.some((v) => (v ?? "").toLowerCase().includes(needle))) out.push(r);
        }
      },
      release: () => {},
    },
  });
}

const column = (name: string, type = "varchar(40)", key = ""): ColumnInfo => ({
  name,
  type,
  nullable: true,
  key,
  default_val: null,
  extra: "",
  comment: "",
  charset: null,
  collation: null,
});

const fk = (columns: string[], referenced_table: string, referenced_columns: string[]): ForeignKeyInfo => ({
  name: `fk_${columns.join("_")}`,
  columns,
  referenced_table,
  referenced_columns,
  on_update: "NO ACTION",
  on_delete: "NO ACTION",
});

const sortColumn = (values: Cell[], direction: "asc" | "desc") => {
  const rows = values.map((v) => [v]);
  return sort_rows(rows, rows.map((_, i) => i), { column: 0, direction }).map((i) => values[i]);
};

describe("sorting", () => {
  test("a header click cycles ascending, descending, none; another column starts ascending", () => {
    const asc = next_sort(null, 2);
    expect(asc).toEqual({ column: 2, direction: "asc" });
    const desc = next_sort(asc, 2);
    expect(desc).toEqual({ column: 2, direction: "desc" });
    expect(next_sort(desc, 2)).toBeNull();
    expect(next_sort(desc, 0)).toEqual({ column: 0, direction: "asc" });
  });

  test("numbers compare as numbers, nulls and empties lowest", () => {
    const values: Cell[] = ["10.5", "10.25", "-5", "3", null, "-10", ""];
    expect(sortColumn(values, "asc")).toEqual([null, "", "-10", "-5", "3", "10.25", "10.5"]);
    expect(sortColumn(values, "desc")).toEqual(["10.5", "10.25", "3", "-5", "-10", null, ""]);
  });

  test("texts without regard to case, digit runs as numbers, equal ones in their order", () => {
    expect(sortColumn(["b10", "B2", "a", "A1", "A", null], "asc")).toEqual([null, "a", "A", "A1", "B2", "b10"]);
  });

  test("texts order as the numeric, case- and accent-blind collation does", () => {
    const words = ["Ñandú 2", "nandu 10", "Álvaro", "alvaro", "zoe", "Zoë 1", "item 007", "item 7", "item 70", "Item 8",
      "a b", "ab", "a", "b 2 c", "b 2 b", "10", "9 lives", "émile", "Emil", "x 99999999999999999999", "x 100000000000000000000"];
    const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
    const ours = sortColumn(words, "asc") as string[];
    for (let i = 1; i < ours.length; i++) {
      expect(collator.compare(ours[i - 1]!, ours[i]!), `${ours[i - 1]} before ${ours[i]}`).toBeLessThanOrEqual(0);
    }
  });

  test("filter then sort, on data indices", () => {
    const rows: Cell[][] = [
      ["1", "Madrid"],
      ["2", "MÁLAGA"],
      ["3", "Lugo"],
      ["4", null],
      ["5", "malaga centro"],
    ];
    expect(filter_rows(rows, "")).toEqual([0, 1, 2, 3, 4]);
    expect(filter_rows(rows, "MALAGA")).toEqual([4]);
    expect(filter_rows(rows, "ma")).toEqual([0, 4]);
    expect(view_indices(rows, "a", { column: 1, direction: "desc" })).toEqual([4, 1, 0]);
  });

  test("rows handed over in columns filter and sort as the same rows in a list", () => {
    const plain: Cell[][] = [
      ["10", "Ñu", null],
      ["9", "ñandú", "x"],
      [null, "", "Ab"],
      ["-2.5", "abc", "ab"],
      ["10", "Abc", ""],
    ];
    const columnar = in_columns(plain);
    for (const filter of ["", "a", "ñ", "x"]) {
      for (const order of [null, ...[0, 1, 2].flatMap((column) => (["asc", "desc"] as const).map((direction) => ({ column, direction })))]) {
        expect(view_indices(columnar, filter, order), `${filter} ${JSON.stringify(order)}`).toEqual(
          view_indices(plain, filter, order),
        );
      }
    }
  });
});

describe("large results in slices", () => {
  // More rows than one sorted piece, so that pieces are merged: repeated
  // values (whose rows keep their order), numbers, texts, nulls and empties.
  const words = ["Ñandú", "nandu", "abc", "Abc", "x10", "x9", "", null, "-3", "2.5", "10"];
  const rows: Cell[][] = Array.from({ length: 20_000 }, (_, i) => [
    String((i * 7919) % 1000),
    words[(i * 31) % words.length]!,
    i % 13 === 0 ? null : `fila ${i % 977}`,
  ]);
  // The view as a plain list: a sort's comes in an Int32Array.
  const finish = (steps: Generator<void, RowView, void>) => {
    for (;;) {
      const step = steps.next();
      if (step.done) return Array.from(step.value);
    }
  };

  test("the steps end in the order worked out at once, for rows in a list and in columns", () => {
    const columnar = in_columns(rows);
    for (const filter of ["", "ABC", "ñ"]) {
      for (const order of [null, { column: 0, direction: "asc" as const }, { column: 1, direction: "desc" as const }, { column: 2, direction: "asc" as const }]) {
        const once = view_indices(rows, filter, order);
        expect(finish(view_steps(rows, filter, order)), `${filter} ${JSON.stringify(order)}`).toEqual(once);
        expect(finish(view_steps(columnar, filter, order)), `columns ${filter} ${JSON.stringify(order)}`).toEqual(once);
      }
    }
    expect(finish(view_steps(rows, "nada", null))).toEqual([]);
  }, 120_000);

  test("a result in columns sorts on its bytes in the order of its texts", () => {
    // Texts made of pieces that meet every rule of the order: digit runs
    // with leading zeros, as long as a packed key or longer; characters
    // below "0", between the digits and the letters, above "z" and beyond
    // ASCII; numbers, with spaces, beyond 15 digits, or not quite numbers.
    const pieces = [
      "0", "00", "007", "9", "10", "12345678", "123456789", "a", "A", "Z", "z", "-", ".", " ", "_", "~",
      "é", "É", "ñ", "ß", "İ", "\u212a", "€", "😀", "\t", "nombre-", "x",
    ];
    const numbers = ["-12.50", "0.1", "1e5", "12345678901234567", "3.141592653589793", " 3 ", "\u00a012", "-0", "1.", ".5"];
    let seed = 12345;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const values: Cell[][] = Array.from({ length: 6000 }, () => {
      const roll = next(20);
      if (roll === 0) return [null];
      if (roll === 1) return [""];
      if (roll < 5) return [numbers[next(numbers.length)]!];
      return [Array.from({ length: next(6) + 1 }, () => pieces[next(pieces.length)]!).join("")];
    });
    const columnar = in_columns(values);
    for (const direction of ["asc", "desc"] as const) {
      const order = { column: 0, direction };
      // Against the same steps over the rows in a list, position by position.
      const wanted = finish(view_steps(values, "", order));
      const got = finish(view_steps(columnar, "", order));
      const first = got.findIndex((v, i) => v !== wanted[i]);
      expect(first, first < 0 ? "" : `${direction} at ${first}: ${JSON.stringify(values[got[first]!])} for ${JSON.stringify(values[wanted[first]!])}`).toBe(-1);
    }
  }, 120_000);

  test("the slices hand over the result once, and a stopped run never", async () => {
    const got: number[][] = [];
    run_in_slices(view_steps(rows, "", { column: 1, direction: "asc" }), (v) => got.push(Array.from(v)));
    const stop = run_in_slices(view_steps(rows, "", { column: 0, direction: "asc" }), () => got.push([]));
    stop();
    await new Promise<void>((resolve) => {
      const poll = () => (got.length > 0 ? resolve() : setTimeout(poll, 5));
      poll();
    });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(got).toEqual([view_indices(rows, "", { column: 1, direction: "asc" })]);
  }, 120_000);
});

describe("the sort order", () => {
  const zeros = "0".repeat(400);
  const nines = "9".repeat(399);
  // Descending is the ascending order turned round, except that nulls stay
  // last and equal values keep their order.
  test.each<[string, Cell[], Cell[], Cell[]?]>([
    ["versions beside numbers", ["1.7x", "1.5", "1.10"], ["1.10", "1.5", "1.7x"]],
    ["negative numbers beside codes", ["-7a", "-5", "-10"], ["-10", "-5", "-7a"]],
    ["numbers beyond a double, exactly", [`1${zeros}`, `-1${zeros}`, "0", `0.${zeros}1`, nines, `-${nines}`, `1${zeros}1`],
      [`-1${zeros}`, `-${nines}`, "0", `0.${zeros}1`, nines, `1${zeros}`, `1${zeros}1`]],
    ["equal values keep their order", ["1.0", "-0.00", "1", " 01 ", "1.00", "0"], ["-0.00", "0", "1.0", "1", " 01 ", "1.00"],
      ["1.0", "1", " 01 ", "1.00", "-0.00", "0"]],
    ["texts among the numbers", ["10", "9 lives", "B1", "9", "b", "1.5.2", "1.5", null], [null, "1.5", "1.5.2", "9", "9 lives", "10", "b", "B1"]],
  ])("%s", (_, values, wanted, descending) => {
    expect(sortColumn(values, "asc")).toEqual(wanted);
    expect(sortColumn(values, "desc")).toEqual(descending ?? [...wanted.filter((v) => v !== null).reverse(), ...wanted.filter((v) => v === null)]);
  });

  // Values of every shape the order meets: numbers with signs, leading and
  // trailing zeros, blanks and any length; texts made of the same pieces
  // (so that they share prefixes with the numbers), cases and accents.
  const pieces = ["0", "00", "1", "5", "7", "10", "123456789", "-", ".", " ", "a", "X", "é", "/", ":", "_"];
  function mixed(count: number, seed: number): Cell[] {
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const digits = () => Array.from({ length: 1 + next(next(4) === 0 ? 30 : 4) }, () => String(next(10))).join("");
    return Array.from({ length: count }, () => {
      const roll = next(10);
      if (roll === 0) return next(2) === 0 ? null : "";
      if (roll < 5) return `${next(3) === 0 ? " " : ""}${next(2) === 0 ? "-" : ""}${digits()}${next(2) === 0 ? "." + digits() : ""}`;
      return Array.from({ length: 1 + next(5) }, () => pieces[next(pieces.length)]!).join("");
    });
  }

  // The exact value of a plain number, as a fraction over 10^scale.
  const exact = (v: string, scale: number) => {
    const [whole, fraction = ""] = v.trim().replace("-", "").split(".");
    const magnitude = BigInt(whole! + fraction.padEnd(scale, "0"));
    return v.trim().startsWith("-") ? -magnitude : magnitude;
  };

  test("is a total order on mixed values, the same from texts and from a result's bytes, numbers by exact value", () => {
    const values = mixed(1200, 7);
    const rows = values.map((v) => [v]);
    const table = table_of(in_columns(rows))!;
    const fromTexts = new SortKeys(values.length);
    const fromBytes = new SortKeys(values.length);
    const span = new Uint32Array(2);
    values.forEach((v, i) => {
      fromTexts.putText(i, v);
      put_table_key(fromBytes, i, table, i, 0, span);
    });
    const byTexts = fromTexts.compare("asc");
    const byBytes = fromBytes.compare("asc", (p, at) => table.bytesOf(p, 0, at)!);
    const sorted = sort_rows(rows, rows.map((_, i) => i), { column: 0, direction: "asc" });
    // Every pair of the sorted values compares as it stands, both ways: so
    // the comparison is the linear order of the list, with no cycle.
    for (let i = 0; i < sorted.length; i++) {
      for (let j = i + 1; j < sorted.length; j++) {
        const [a, b] = [sorted[i]!, sorted[j]!];
        if (!(byTexts(a, b) < 0 && byTexts(b, a) > 0 && byBytes(a, b) < 0 && byBytes(b, a) > 0)) {
          expect.fail(`${JSON.stringify(values[a])} before ${JSON.stringify(values[b])}`);
        }
      }
    }
    const numbers = sorted.map((i) => values[i]!).filter((v) => v !== null && /^\s*-?\d+(\.\d+)?\s*$/.test(v));
    const scale = Math.max(...numbers.map((v) => v.split(".")[1]?.trim().length ?? 0));
    for (let i = 1; i < numbers.length; i++) {
      expect(exact(numbers[i - 1]!, scale) <= exact(numbers[i]!, scale), `${numbers[i - 1]} before ${numbers[i]}`).toBe(true);
    }
  }, 60_000);

  test("the direct and the sliced sort give one order, below and above the rows sorted in slices", () => {
    const finish = (steps: Generator<void, RowView, void>) => {
      for (;;) {
        const step = steps.next();
        if (step.done) return Array.from(step.value);
      }
    };
    for (const count of [2000, SLICED_ROWS + 2000]) {
      const rows = mixed(count, count).map((v) => [v]);
      const columnar = in_columns(rows);
      for (const direction of ["asc", "desc"] as const) {
        const order = { column: 0, direction };
        const once = view_indices(rows, "", order);
        expect(finish(view_steps(rows, "", order)), `${count} ${direction}`).toEqual(once);
        expect(finish(view_steps(columnar, "", order)), `columns ${count} ${direction}`).toEqual(once);
      }
    }
  }, 120_000);
});

describe("what a cell draws", () => {
  test("a long text draws its start, never half a character", () => {
    expect(shown_text("corto")).toBe("corto");
    expect(shown_text("a".repeat(1000))).toBe("a".repeat(1000));
    expect(shown_text("a".repeat(1_000_000))).toBe("a".repeat(1000));
    // A character beyond the first plane across the cut is left out whole.
    expect(shown_text("a".repeat(999) + "😀" + "b".repeat(10))).toBe("a".repeat(999));
    expect(shown_text("a".repeat(998) + "😀" + "b".repeat(10))).toBe("a".repeat(998) + "😀");
  });
});

describe("copy and export texts", () => {
  const columns = ["a,b", 'say "hi"'];
  const rows: Cell[][] = [
    [null, 'x"y'],
    ["1\n2", ""],
  ];

  test("CSV quotes every cell, the header too; null is empty", () => {
    expect(csv_text(columns, rows)).toBe('"a,b","say ""hi"""\n"","x""y"\n"1\n2",""');
    expect(csv_row(columns, rows[0]!)).toBe('"","x""y"');
  });

  test("tab-separated texts: the whole set writes null as NULL; one row writes null and empty as NULL", () => {
    expect(tsv_all(["a", "b"], [[null, ""], ["1", "2"]])).toBe("a\tb\nNULL\t\n1\t2");
    expect(tsv_row(["a", "b", "c"], [null, "", "x"])).toBe("NULL\tNULL\tx");
  });

  test.each<[string, string | undefined, string]>([
    ["12\tabc\t", "int", "12"],
    ["12\tabc", "varchar(5)", "12"],
    ["only\t", "varchar(5)", "only"],
    ["a b", "varchar(5)", "a b"],
    ["-7.5x", "int unsigned", "75"],
  ])("pasting %j into %s opens the editor with %j", (clipboard, type, text) => {
    expect(sanitize_cell_input(pasted_cell(clipboard), type)).toBe(text);
  });
});

describe("the foreign-key picker", () => {
  test("a column alone in a key with a referenced column is a link; the last key wins", () => {
    const map = foreign_key_columns([
      fk(["cliente_id"], "clientes", ["id"]),
      fk(["a", "b"], "pares", ["x", "y"]),
      fk(["sin_ref"], "otra", []),
      fk(["cliente_id"], "personas", ["pid"]),
    ]);
    expect([...map.keys()]).toEqual(["cliente_id"]);
    expect(map.get("cliente_id")).toMatchObject({ table: "personas", column: "pid" });
  });

  test.each<[string, ColumnInfo[], string | null]>([
    ["a name word, or _ and one", [column("id", "int", "PRI"), column("notes", "text"), column("full_name"), column("email")], "full_name"],
    ["the referenced column and keys are not labels", [column("Code", "varchar(5)", "PRI"), column("code2"), column("title")], "title"],
    ["else the first text column", [column("id", "int"), column("n", "int"), column("color", "enum('a','b')")], "color"],
    ["or none", [column("id", "int"), column("qty", "int")], null],
  ])("label column: %s", (_what, columns, label) => {
    expect(label_column(columns, columns[0]!.name)).toBe(label);
  });

  test("the look-up quotes its names for the engine", () => {
    expect(picker_query("clientes", "id", "nombre", "postgresql")).toBe(
      `SELECT "id", "nombre" FROM "clientes" WHERE "id" IS NOT NULL ORDER BY "nombre" LIMIT 2500`,
    );
    expect(picker_query("cli`entes", "id", null, "mysql")).toBe(
      "SELECT DISTINCT `id` AS v FROM `cli``entes` WHERE `id` IS NOT NULL ORDER BY v LIMIT 2500",
    );
  });

  test("options keep their values exactly, skip empty ones and repeats, and show labels that say more", () => {
    const options = picker_options(
      [
        [" a", "Ann"],
        ["b", " b "],
        ["b", "again"],
        ["", "nobody"],
        ["c", "  "],
      ],
      true,
    );
    expect(options).toEqual([
      { value: " a", label: "Ann ( a)" },
      { value: "b", label: "b" },
      { value: "c", label: "c" },
    ]);
    expect(filter_options(options, " ANN ")).toEqual([options[0]]);
    expect(filter_options(options, "c")).toEqual([options[2]]);
    expect(picker_options([["7", "x"]], false)).toEqual([{ value: "7", label: "7" }]);
  });
});

describe("pointer and scroll positions", () => {
  test("the row under the pointer is clamped to the rows; the column walks the widths", () => {
    expect(row_at(-5, 10)).toBe(0);
    expect(row_at(27, 10)).toBe(0);
    expect(row_at(28, 10)).toBe(1);
    expect(row_at(10_000, 10)).toBe(9);
    expect(row_at(50, 0)).toBe(0);
    expect(column_at(0, [150, 80])).toBe(0);
    expect(column_at(150, [150, 80])).toBe(1);
    expect(column_at(230, [150, 80])).toBeNull();
    expect(column_at(-1, [150])).toBeNull();
  });

  test("past the browsers' height limit the scroll offset is scaled onto the rows", () => {
    expect(scroll_scale(50_000 * 28, 800)).toBe(1);
    const rows = 2_000_000 * 28;
    const scale = scroll_scale(rows, 800);
    // The bottom of the spacer reaches the bottom of the rows.
    expect((MAX_SCROLL_HEIGHT - 800) * scale).toBeCloseTo(rows - 800, 3);
  });

  test("the rows drawn keep keys of their own, and a row scrolled in takes one key only", () => {
    for (const height of [0, 280, 845, 1000]) {
      const slots = row_slots(height);
      const keys = (offset: number) => visible_rows(1_000_000, offset, height).map((r) => r.index % slots);
      for (let offset = 0; offset < 3000; offset += 7) {
        const now = keys(offset);
        expect(new Set(now).size, `${height} at ${offset}`).toBe(now.length);
        // A frame later, by less than a row: most keep their key.
        const next = new Set(keys(offset + 7));
        expect(now.filter((k) => !next.has(k)).length, `${height} at ${offset}`).toBeLessThanOrEqual(1);
      }
      // A long jump finds nearly every key it had.
      const before = new Set(keys(10_000 * ROW_HEIGHT));
      const after = keys(600_000 * ROW_HEIGHT + 3);
      expect(after.filter((k) => before.has(k)).length).toBeGreaterThanOrEqual(after.length - 2);
    }
  });

  test("the rows drawn are those in view and OVERSCAN more on each side, within the rows", () => {
    const cases: { count: number; offset: number; height: number; first: number; end: number }[] = [
      { count: 1_000_000, offset: 0, height: 280, first: 0, end: 10 + OVERSCAN },
      { count: 1_000_000, offset: 500_000 * ROW_HEIGHT + 5, height: 280, first: 500_000 - OVERSCAN, end: 500_011 + OVERSCAN },
      { count: 1_000_000, offset: (1_000_000 - 10) * ROW_HEIGHT, height: 280, first: 1_000_000 - 10 - OVERSCAN, end: 1_000_000 },
      { count: 3, offset: 0, height: 280, first: 0, end: 3 },
      { count: 0, offset: 0, height: 280, first: 0, end: 0 },
      { count: 100, offset: 0, height: 0, first: 0, end: OVERSCAN },
    ];
    for (const c of cases) {
      const rows = visible_rows(c.count, c.offset, c.height);
      expect(rows.map((r) => r.index), JSON.stringify(c)).toEqual(Array.from({ length: c.end - c.first }, (_, i) => c.first + i));
      expect(rows.every((r) => r.start === r.index * ROW_HEIGHT)).toBe(true);
    }
  });
});
