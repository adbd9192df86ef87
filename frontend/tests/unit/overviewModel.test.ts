import { describe, expect, test } from "vitest";
import type { OverviewTable } from "../../src/lib/commands";
import { next_sort, sum_rows, visible_tables } from "../../src/query/overviewModel";

function t(name: string, rows: number, dataBytes: number, engine = "InnoDB"): OverviewTable {
  return { name, engine, rows, dataBytes, indexBytes: dataBytes / 2, totalBytes: dataBytes * 1.5, collation: "", comment: "" };
}

// b and c tie on rows and data; the overview's order breaks ties.
const TABLES = [t("pedidos", 9, 1000), t("b", 100, 30), t("Clientes", 100, 30, "MyISAM"), t("a10", 2, 200000)];
const names = (l: OverviewTable[]) => l.map((x) => x.name);

describe("overview table list", () => {
  test.each([
    ["name", true, ["a10", "b", "Clientes", "pedidos"]],
    ["name", false, ["pedidos", "Clientes", "b", "a10"]],
    ["rows", false, ["b", "Clientes", "pedidos", "a10"]],
    ["rows", true, ["a10", "pedidos", "b", "Clientes"]],
    ["data", false, ["a10", "pedidos", "b", "Clientes"]],
    ["total", true, ["b", "Clientes", "pedidos", "a10"]],
    ["engine", true, ["pedidos", "b", "a10", "Clientes"]],
  ] as const)("sorted by %s (ascending %s)", (column, ascending, order) => {
    expect(names(visible_tables(TABLES, "", column, ascending))).toEqual(order);
  });

  test("numbers compare as numbers, not as text", () => {
    const l = [t("x", 9, 0), t("y", 10, 0), t("z", 100, 0)];
    expect(names(visible_tables(l, "", "rows", true))).toEqual(["x", "y", "z"]);
  });

  test("the filter is a trimmed substring test without case", () => {
    expect(names(visible_tables(TABLES, "  CLI ", "name", true))).toEqual(["Clientes"]);
    expect(names(visible_tables(TABLES, "e", "name", true))).toEqual(["Clientes", "pedidos"]);
    expect(visible_tables(TABLES, "zzz", "name", true)).toEqual([]);
  });

  test("the footer sums the rows shown", () => {
    expect(sum_rows(visible_tables(TABLES, "e", "name", true))).toBe(109);
    expect(sum_rows(TABLES)).toBe(211);
  });

  test("a header click flips its own column and starts others by their rule", () => {
    expect(next_sort("name", true, "name")).toEqual({ column: "name", ascending: false });
    expect(next_sort("name", true, "rows")).toEqual({ column: "rows", ascending: false });
    expect(next_sort("rows", false, "rows")).toEqual({ column: "rows", ascending: true });
    expect(next_sort("rows", true, "name")).toEqual({ column: "name", ascending: true });
    expect(next_sort("name", true, "engine")).toEqual({ column: "engine", ascending: false });
  });
});
