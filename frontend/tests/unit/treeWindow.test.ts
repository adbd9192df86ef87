import { describe, expect, test } from "vitest";
import {
  any_drawn,
  group_window,
  index_in_group,
  next_tab_stop,
  parse_row_key,
  row_key,
  segments,
  TREE_OVERSCAN,
  type DatabaseBlock,
} from "../../src/connections/treeWindow";

const block = (database: string, tables: string[], expanded = true, loading = false): DatabaseBlock => ({ database, expanded, loading, tables });

describe("the rows of a list in the page", () => {
  test.each([
    // groupTop, scrollTop, viewHeight, count → start, end
    { top: 0, scroll: 0, view: 240, count: 25000, start: 0, end: 10 + TREE_OVERSCAN },
    { top: 0, scroll: 24000, view: 240, count: 25000, start: 1000 - TREE_OVERSCAN, end: 1010 + TREE_OVERSCAN },
    // The list starts below other rows: those above it are not counted.
    { top: 480, scroll: 480, view: 240, count: 25000, start: 0, end: 10 + TREE_OVERSCAN },
    // Scrolled past its end, or above it: nothing of it, or its first rows.
    { top: 0, scroll: 1_000_000, view: 240, count: 100, start: 100, end: 100 },
    { top: 10_000, scroll: 0, view: 240, count: 100, start: 0, end: 0 },
    { top: 0, scroll: 0, view: 240, count: 3, start: 0, end: 3 },
  ])("top $top, scrolled $scroll: rows $start to $end", ({ top, scroll, view, count, start, end }) => {
    expect(group_window(top, scroll, view, count, null)).toEqual({ start, end, kept: null });
  });

  test("the focused row is drawn apart from the window, as one run between gaps", () => {
    const w = group_window(0, 24000, 240, 25000, 5);
    expect(segments(w, 1, 25000)).toEqual([{ gap: 4 }, { from: 5, to: 6 }, { gap: 974 }, { from: 980, to: 1030 }, { gap: 23970 }]);
    expect(any_drawn(w, 5, 6)).toBe(true);
    expect(any_drawn(w, 6, 980)).toBe(false);
    // One inside the window adds nothing; one outside the list is not kept.
    expect(segments(group_window(0, 0, 240, 100, 3), 0, 100)).toEqual([{ from: 0, to: 30 }, { gap: 70 }]);
    expect(group_window(0, 0, 240, 100, 100).kept).toBeNull();
  });
});

describe("row keys and the Tab order", () => {
  const hostile = ['a"b', "x\u0000y", '["t","c"]', "", "d:e"];
  test("a key names one row whatever its names hold", () => {
    const keys = new Set<string>();
    for (const c of hostile) {
      keys.add(row_key(c));
      for (const d of hostile) {
        keys.add(row_key(c, d));
        for (const t of hostile) keys.add(row_key(c, d, t));
      }
    }
    expect(keys.size).toBe(hostile.length * (1 + hostile.length * (1 + hostile.length)));
    expect(parse_row_key(row_key('a"b', "x\u0000y", "d:e"))).toEqual({ connectionId: 'a"b', database: "x\u0000y", table: "d:e" });
    expect(parse_row_key("not json")).toBeNull();
    expect(parse_row_key('["t","c","d"]')).toBeNull();
  });

  const blocks = [block("a", ["t1", "t2"]), block("b", ["u1"], false), block("c", [], true, true), block("d", ["v1"])];
  const connections = [
    { id: "one", blocks },
    { id: "two", blocks: null },
  ];
  test("Tab goes through connections, databases and open tables in order; Shift+Tab back", () => {
    const order = [
      row_key("one"),
      row_key("one", "a"),
      row_key("one", "a", "t1"),
      row_key("one", "a", "t2"),
      row_key("one", "b"),
      row_key("one", "c"),
      row_key("one", "d"),
      row_key("one", "d", "v1"),
      row_key("two"),
    ];
    for (let i = 0; i < order.length; i++) {
      expect(next_tab_stop(connections, order[i]!, false)?.key ?? null).toBe(order[i + 1] ?? null);
      expect(next_tab_stop(connections, order[i]!, true)?.key ?? null).toBe(order[i - 1] ?? null);
    }
    // Where each lies in its connection's list: a loading line takes a row.
    expect(next_tab_stop(connections, row_key("one", "d"), false)).toEqual({ key: row_key("one", "d", "v1"), connectionId: "one", index: 7 });
    expect(index_in_group(blocks, "one", row_key("one", "d", "v1"))).toBe(7);
    expect(index_in_group(blocks, "one", row_key("one", "b", "u1"))).toBeNull();
    expect(index_in_group(blocks, "two", row_key("one", "a"))).toBeNull();
  });
});
